// Parsing cost of the URLs the client meets: deep links, a proxy setting,
// a web address with an international domain, and query-pair parsing.
#include <benchmark/benchmark.h>

#include <string_view>

#include "base/url/url.h"

namespace {

void parse_one(benchmark::State& state, std::string_view input) {
  for (auto _ : state) {
    auto url = ov::url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_ParseDeepLink(benchmark::State& state) {
  parse_one(state, "orvella://chat/1234567890/message/987654321?ref=push&x=%20y#top");
}
BENCHMARK(BM_ParseDeepLink);

void BM_ParseConnectLink(benchmark::State& state) {
  parse_one(state, "orvella://connect?host=chat.example.org%3A8443&name=Test+User");
}
BENCHMARK(BM_ParseConnectLink);

void BM_ParseProxy(benchmark::State& state) { parse_one(state, "http://127.0.0.1:3128"); }
BENCHMARK(BM_ParseProxy);

void BM_ParseHttpsAscii(benchmark::State& state) {
  parse_one(state, "https://www.example.org/path/to/page.html?query=value#section");
}
BENCHMARK(BM_ParseHttpsAscii);

void BM_ParseHttpsIdn(benchmark::State& state) {
  parse_one(state,
            "https://b\xC3\xBC"
            "cher.example/path?query=value");
}
BENCHMARK(BM_ParseHttpsIdn);

void BM_DeepLinkHrefAndPairs(benchmark::State& state) {
  const auto url = ov::url::parse("orvella://connect?host=a+b&host=c%3Ad&z=1");
  for (auto _ : state) {
    auto pairs = url->query_pairs();
    auto href = url->href();
    benchmark::DoNotOptimize(pairs);
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_DeepLinkHrefAndPairs);

}  // namespace

BENCHMARK_MAIN();
