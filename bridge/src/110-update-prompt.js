    // ---- Update prompt ---------------------------------------------------------
    // The client's one update surface in the main window. The service's
    // manifest says what it offers; the native signed updater then confirms
    // the exact package ("check_update"), and only its answer decides: a
    // full-window modal when the running version is below the service's
    // minimum and an installable newer package exists, else a card in the
    // bottom-right corner that can be put off for six hours. Checks run when
    // the page loads, when connectivity returns, on focus and visibility,
    // and every minute while visible and online; at most one check and one
    // installation run at a time.
    const UPDATE_CARD_ID = 'ov-desktop-update-card';
    const UPDATE_MODAL_ID = 'ov-desktop-force-update';
    const UPDATE_MODAL_BUTTON_ID = 'ov-force-btn';
    const UPDATE_SNOOZE_PREFIX = 'ov.desktop.update-snoozed.';
    const UPDATE_CHECK_INTERVAL_MS = 60 * 1000;
    const UPDATE_ONLINE_WINDOW_MS = 5 * 1000;
    const UPDATE_SNOOZE_MS = 6 * 60 * 60 * 1000;
    const UPDATE_CARD_NOTES_LIMIT = 220;

    const UPDATE_TEXT = {
      modalLabel: 'Требуется обновление Orvella',
      modalHeading: 'Обновите Orvella',
      install: 'Обновить сейчас',
      cardEyebrow: 'Новое обновление',
      cardDefault:
        'Свежая версия уже загружена на сервер: быстрее, стабильнее и с последними исправлениями.',
      later: 'Позже',
      icon: '↑',
      checking: 'Проверяем пакет…',
      saving: 'Сохраняем сессию…',
      installing: 'Устанавливаем…',
      retry: 'Повторить',
      failedTooltip: 'Автообновление не завершилось: ',
      unknownError: 'неизвестная ошибка',
      failedMessage: 'Не удалось установить обновление. Повторите попытку или скачайте установщик.',
      manual: 'Скачать установщик',
      noPackage: 'сервер пока не предоставил установочный пакет',
    };

    // The replaced fetch of section 066: the manifest goes to the server
    // origin with the identity headers.
    const updateFetch = typeof window.fetch === 'function' ? window.fetch : null;

    const updateState = {
      check: null, // promise of the running check
      install: null, // promise of the running installation flow
      lastCheckStart: 0,
      lastOnlineCheck: 0,
      focusBeforeModal: null,
      focusBeforeCard: null,
      pollTimer: null,
    };

    function updateUnavailable() {
      return api === '' || document.hidden === true || navigator.onLine === false;
    }

    function focusQuietly(element) {
      if (element == null || typeof element.focus !== 'function') return;
      try {
        element.focus({ preventScroll: true });
      } catch (_) {
        try {
          element.focus();
        } catch (_) {
          // It cannot take focus.
        }
      }
    }

    // The element to give focus back to later, or null for the page body
    // and anything that cannot take focus.
    function rememberedFocus() {
      const active = document.activeElement;
      if (active == null || active === document.body || active === document.documentElement) {
        return null;
      }
      return typeof active.focus === 'function' ? active : null;
    }

    function stillInPage(element) {
      return element != null && element.isConnected === true;
    }

    function textOf(value) {
      return typeof value === 'string' ? value : '';
    }

    // ---- The manifest and the check ----

    function fetchUpdateManifest(target) {
      if (updateFetch === null || !Array.isArray(target)) return Promise.resolve(null);
      const part = (value) => encodeURIComponent(String(value));
      const address =
        `/v1/client/updates/${part(target[0])}/${part(target[1])}` +
        `?version=${part(target[2])}&probe=${part(Date.now())}`;
      return promised(() => updateFetch.call(window, address, { cache: 'no-store' }))
        .then((response) => (response && response.ok ? response.json() : null))
        .then(
          (manifest) =>
            manifest !== null && typeof manifest === 'object' && !Array.isArray(manifest)
              ? manifest
              : null,
          () => null,
        );
    }

    function requestUpdateCheck(force) {
      if (api === '') return Promise.resolve();
      if (updateState.install !== null) return updateState.install;
      if (updateUnavailable()) return Promise.resolve();
      if (updateState.check !== null) return updateState.check;
      const now = Date.now();
      const elapsed = now - updateState.lastCheckStart;
      if (!force && elapsed >= 0 && elapsed < UPDATE_CHECK_INTERVAL_MS) return Promise.resolve();
      updateState.lastCheckStart = now;
      return checkUpdates();
    }

    function onlineUpdateCheck() {
      if (updateUnavailable()) return Promise.resolve();
      const now = Date.now();
      const elapsed = now - updateState.lastOnlineCheck;
      if (elapsed >= 0 && elapsed < UPDATE_ONLINE_WINDOW_MS) return Promise.resolve();
      updateState.lastOnlineCheck = now;
      return requestUpdateCheck(true);
    }

    function checkUpdates() {
      if (api === '') return Promise.resolve();
      if (updateState.install !== null) return updateState.install;
      if (updateUnavailable()) return Promise.resolve();
      if (updateState.check !== null) return updateState.check;
      const run = promised(async () => {
        // First of all, so that no failure below leaves an older address usable.
        governedUpdate.artifactUrl = null;
        const target = await invoke('update_target');
        const manifest = await fetchUpdateManifest(target);
        if (manifest === null) return;
        const minSupported = manifest.min_supported || manifest.minSupported || null;
        const manifestVersion =
          typeof manifest.version === 'string' && manifest.version !== ''
            ? manifest.version.trim()
            : typeof manifest.latest === 'string'
              ? manifest.latest.trim()
              : '';
        const latest = manifest.latest || manifest.version;
        const status = await invoke('check_update', { minSupported });
        const available =
          status != null && typeof status.availableVersion === 'string'
            ? status.availableVersion
            : null;
        if (
          available !== null &&
          available.trim() === manifestVersion &&
          typeof manifest.url === 'string' &&
          manifest.url !== ''
        ) {
          governedUpdate.artifactUrl = manifest.url;
        }
        const offered = canonicalDisplayVersion(
          [manifest.display_version, available, latest, DISPLAY_VERSION].find(
            (value) => typeof value === 'string' && value !== '',
          ),
        );
        if (status.mustUpdate === true && available !== null) {
          removeUpdateCard();
          const modal = showUpdateModal(offered);
          const button = modal.querySelector(`#${UPDATE_MODAL_BUTTON_ID}`);
          if (button !== null) {
            button.onclick = () => {
              runUpdateInstall(button, minSupported, true);
            };
          }
          if (!modal.contains(document.activeElement)) focusQuietly(modalAction(modal));
          return;
        }
        removeUpdateModal();
        if (available !== null) showUpdateCard(status, offered);
        else removeUpdateCard();
      }).then(
        () => undefined,
        (err) => {
          // The modal and the card stay: a passing failure keeps the last verdict.
          warn('[ov] update check skipped:', err);
        },
      );
      updateState.check = run;
      run.then(() => {
        if (updateState.check === run) updateState.check = null;
      });
      return run;
    }

    // ---- The modal ----

    const FOCUSABLE =
      'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), ' +
      'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

    function focusableIn(root) {
      return Array.from(root.querySelectorAll(FOCUSABLE)).filter(
        (element) =>
          element.hidden !== true &&
          element.getAttribute('aria-hidden') !== 'true' &&
          element.getClientRects().length > 0,
      );
    }

    function modalAction(modal) {
      const button = modal.querySelector(`#${UPDATE_MODAL_BUTTON_ID}`);
      if (button !== null && !button.disabled) return button;
      const first = focusableIn(modal)[0];
      return first !== undefined ? first : modal;
    }

    function styled(tag, css, text) {
      const element = document.createElement(tag);
      element.style.cssText = css;
      if (text !== undefined) element.textContent = text;
      return element;
    }

    // A decorative element, hidden from assistive technology.
    function decoration(css, text) {
      const element = styled('div', css, text);
      element.setAttribute('aria-hidden', 'true');
      return element;
    }

    const UPDATE_BUTTON_CSS =
      'appearance:none;border:0;border-radius:12px;padding:10px 18px;font:inherit;' +
      'font-weight:600;cursor:pointer;';
    const UPDATE_PRIMARY_CSS = `${UPDATE_BUTTON_CSS}background:#3ddc97;color:#06281c;`;
    const UPDATE_SECONDARY_CSS =
      `${UPDATE_BUTTON_CSS}background:rgba(255,255,255,0.12);color:#eafff4;`;

    function showUpdateModal(offered) {
      const existing = document.getElementById(UPDATE_MODAL_ID);
      if (existing !== null) return existing;
      updateState.focusBeforeModal = rememberedFocus();
      const modal = styled(
        'div',
        'position:fixed;inset:0;z-index:2147483647;display:flex;justify-content:center;' +
          'align-items:flex-start;overflow:auto;padding:24px;box-sizing:border-box;' +
          'background:#06281c;color:#eafff4;font:15px/1.5 system-ui,sans-serif;',
      );
      modal.id = UPDATE_MODAL_ID;
      modal.setAttribute('role', 'alertdialog');
      modal.setAttribute('aria-modal', 'true');
      modal.setAttribute('aria-label', UPDATE_TEXT.modalLabel);
      modal.setAttribute('tabindex', '-1');
      const box = styled(
        'div',
        'max-width:460px;width:100%;margin:12vh auto 0;text-align:center;',
      );
      const icon = decoration(
        'width:64px;height:64px;margin:0 auto 20px;border-radius:20px;background:#0f4c3a;' +
          'display:flex;align-items:center;justify-content:center;font-size:32px;',
        UPDATE_TEXT.icon,
      );
      const heading = styled('h2', 'margin:0 0 12px;font-size:24px;', UPDATE_TEXT.modalHeading);
      // Plain text nodes: the versions are never read as markup.
      const paragraph = styled(
        'p',
        'margin:0 0 24px;color:#b9e8d3;',
        `Версия ${DISPLAY_VERSION} больше не поддерживается. ` +
          `Доступна актуальная версия ${offered}.`,
      );
      const button = styled('button', UPDATE_PRIMARY_CSS, UPDATE_TEXT.install);
      button.type = 'button';
      button.id = UPDATE_MODAL_BUTTON_ID;
      box.append(icon, heading, paragraph, button);
      modal.append(box);
      document.body.appendChild(modal);
      return modal;
    }

    function removeUpdateModal() {
      const modal = document.getElementById(UPDATE_MODAL_ID);
      if (modal === null) return;
      modal.remove();
      const back = updateState.focusBeforeModal;
      updateState.focusBeforeModal = null;
      if (stillInPage(back)) focusQuietly(back);
    }

    // Keys while the modal stands: Escape goes nowhere but to its action, and
    // Tab keeps focus inside it.
    document.addEventListener(
      'keydown',
      (event) => {
        try {
          const modal = document.getElementById(UPDATE_MODAL_ID);
          if (modal === null) return;
          if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            focusQuietly(modalAction(modal));
            return;
          }
          if (event.key !== 'Tab') return;
          const focusable = focusableIn(modal);
          if (focusable.length === 0) {
            event.preventDefault();
            focusQuietly(modalAction(modal));
            return;
          }
          const first = focusable[0];
          const last = focusable[focusable.length - 1];
          const active = document.activeElement;
          const inside = modal.contains(active);
          if (event.shiftKey && (!inside || active === first)) {
            event.preventDefault();
            focusQuietly(last);
          } else if (!event.shiftKey && (!inside || active === last)) {
            event.preventDefault();
            focusQuietly(first);
          }
        } catch (err) {
          warn('[ov] update check skipped:', err);
        }
      },
      true,
    );

    // ---- The card ----

    function snoozeKey(version) {
      return UPDATE_SNOOZE_PREFIX + version;
    }

    function isUpdateSnoozed(version) {
      let stored = 0;
      try {
        const number = Number(window.localStorage.getItem(snoozeKey(version)));
        stored = Number.isFinite(number) ? number : 0;
      } catch (_) {
        stored = 0;
      }
      if (stored <= 0) return false;
      const elapsed = Date.now() - stored;
      if (elapsed < 0) {
        // Stored in the future: the clock went back.
        try {
          window.localStorage.setItem(snoozeKey(version), '0');
        } catch (_) {
          // Storage is gone; the card shows.
        }
        return false;
      }
      return elapsed < UPDATE_SNOOZE_MS;
    }

    function cardNotes(notes) {
      const text = textOf(notes).replace(/\s+/g, ' ').trim();
      const chars = Array.from(text);
      if (chars.length <= UPDATE_CARD_NOTES_LIMIT) return text;
      return `${chars
        .slice(0, UPDATE_CARD_NOTES_LIMIT - 1)
        .join('')
        .replace(/\s+$/, '')}…`;
    }

    function showUpdateCard(status, offered) {
      const version = textOf(status.availableVersion).trim();
      const shown = textOf(offered).trim() || version;
      if (version === '' || shown === '' || isUpdateSnoozed(version)) return;
      const existing = document.getElementById(UPDATE_CARD_ID);
      if (existing !== null && existing.getAttribute('data-version') === version) return;
      removeUpdateCard();
      updateState.focusBeforeCard = rememberedFocus();

      const card = styled(
        'section',
        'position:fixed;right:20px;bottom:20px;z-index:2147483646;' +
          'width:min(420px, calc(100vw - 28px));box-sizing:border-box;border-radius:20px;' +
          'padding:18px;overflow:hidden;color:#eafff4;font:14px/1.45 system-ui,sans-serif;' +
          'background:linear-gradient(135deg,#0f4c3a 0%,#08291f 100%);' +
          'box-shadow:0 18px 48px rgba(0,0,0,0.35);',
      );
      card.id = UPDATE_CARD_ID;
      card.setAttribute('data-version', version);
      card.setAttribute('role', 'status');
      card.setAttribute('aria-live', 'polite');
      card.setAttribute('aria-label', `Доступно обновление Orvella ${shown}`);

      const glow = decoration(
        'position:absolute;top:-60px;right:-40px;width:180px;height:180px;border-radius:50%;' +
          'background:radial-gradient(circle,rgba(61,220,151,0.35),rgba(61,220,151,0));' +
          'pointer-events:none;',
      );
      const head = styled('div', 'position:relative;display:flex;gap:14px;align-items:flex-start;');
      const tile = decoration(
        'flex:0 0 44px;width:44px;height:44px;border-radius:14px;background:rgba(61,220,151,0.18);' +
          'display:flex;align-items:center;justify-content:center;font-size:22px;',
        UPDATE_TEXT.icon,
      );
      const column = styled('div', 'min-width:0;');
      const eyebrow = styled(
        'div',
        'font-size:12px;letter-spacing:0.04em;text-transform:uppercase;color:#7fe3b6;',
        UPDATE_TEXT.cardEyebrow,
      );
      const title = styled('div', 'font-size:17px;font-weight:700;', `Orvella ${shown} готов`);
      const description = styled(
        'div',
        'margin-top:4px;color:#c4ecd9;',
        cardNotes(status.notes) || UPDATE_TEXT.cardDefault,
      );
      column.append(eyebrow, title, description);
      head.append(tile, column);

      const actions = styled(
        'div',
        'position:relative;display:flex;flex-wrap:wrap;justify-content:flex-end;gap:8px;' +
          'margin-top:14px;',
      );
      const later = styled('button', UPDATE_SECONDARY_CSS, UPDATE_TEXT.later);
      later.type = 'button';
      later.addEventListener('click', () => {
        try {
          window.localStorage.setItem(snoozeKey(version), String(Date.now()));
        } catch (err) {
          warn('[ov] update check skipped:', err);
        }
        removeUpdateCard();
      });
      const install = styled('button', UPDATE_PRIMARY_CSS, UPDATE_TEXT.install);
      install.type = 'button';
      install.addEventListener('click', () => {
        runUpdateInstall(install, null, false);
      });
      actions.append(later, install);
      card.append(glow, head, actions);
      document.body.appendChild(card);
    }

    function removeUpdateCard() {
      const card = document.getElementById(UPDATE_CARD_ID);
      const back = updateState.focusBeforeCard;
      updateState.focusBeforeCard = null;
      if (card === null) return;
      const hadFocus = card.contains(document.activeElement);
      card.remove();
      if (hadFocus && stillInPage(back)) focusQuietly(back);
    }

    // ---- Installation ----

    function failureHost(button) {
      const card = button.closest(`#${UPDATE_CARD_ID}`);
      return card !== null ? card : button.parentElement;
    }

    function clearUpdateFailure(button) {
      button.removeAttribute('aria-describedby');
      button.removeAttribute('title');
      const host = failureHost(button);
      const message = host !== null ? host.querySelector('[data-ov-update-error]') : null;
      if (message !== null) message.remove();
    }

    function showUpdateFailure(button, err) {
      if (button == null) return;
      button.disabled = false;
      button.textContent = UPDATE_TEXT.retry;
      button.style.opacity = '1';
      let reason = '';
      try {
        reason = err == null ? '' : String(err);
      } catch (_) {
        reason = '';
      }
      button.title = UPDATE_TEXT.failedTooltip + (reason !== '' ? reason : UPDATE_TEXT.unknownError);

      const parent = button.parentElement;
      if (parent !== null && parent.querySelector('[data-ov-manual-update]') === null) {
        const manual = styled('button', UPDATE_SECONDARY_CSS, UPDATE_TEXT.manual);
        manual.type = 'button';
        manual.setAttribute('data-ov-manual-update', '1');
        manual.addEventListener('click', () => {
          manual.disabled = true;
          invoke('open_update_download').catch((error) => {
            manual.disabled = false;
            warn('[ov] could not open update download:', error);
          });
        });
        parent.insertBefore(manual, button);
      }

      const host = failureHost(button);
      if (host !== null) {
        let message = host.querySelector('[data-ov-update-error]');
        if (message === null) {
          message = styled('p', 'position:relative;margin:10px 0 0;color:#ffd7c2;');
          message.setAttribute('data-ov-update-error', '1');
          message.id = `${button.id || UPDATE_CARD_ID}-error`;
          message.setAttribute('role', 'status');
          message.setAttribute('aria-live', 'polite');
          message.setAttribute('aria-atomic', 'true');
          host.appendChild(message);
        }
        message.textContent = UPDATE_TEXT.failedMessage;
        button.setAttribute('aria-describedby', message.id);
      }
      // Back to the button only when focus fell to the page: never away
      // from another control.
      const active = document.activeElement;
      if (active == null || active === document.body || active === document.documentElement) {
        focusQuietly(button);
      }
    }

    // The installation flow: a fresh signed check, the session flushed to
    // the credential store, then the native install, which restarts the
    // client. `button` shows the progress and any failure; `minSupported`
    // is the forced flow's minimum (null otherwise). Never rejects.
    function runUpdateInstall(button, minSupported, forced) {
      if (updateState.install !== null) return updateState.install;
      const say = (text) => {
        if (button != null) button.textContent = text;
      };
      if (button != null) {
        clearUpdateFailure(button);
        button.disabled = true;
        button.style.opacity = '0.72';
        say(UPDATE_TEXT.checking);
      }
      const pending = updateState.check;
      const flow = promised(async () => {
        if (pending !== null) await pending.catch(() => undefined);
        const status = await invoke('check_update', { minSupported });
        if (status == null || typeof status.availableVersion !== 'string' || status.availableVersion === '') {
          throw new Error(UPDATE_TEXT.noPackage);
        }
        say(UPDATE_TEXT.saving);
        if (typeof window.__ovFlushSessionStorage === 'function') {
          await window.__ovFlushSessionStorage();
        }
        say(UPDATE_TEXT.installing);
        await invoke('install_update');
      }).then(
        () => undefined,
        (err) => {
          showUpdateFailure(button, err);
          warn(forced ? '[ov] forced update failed:' : '[ov] update failed:', err);
        },
      );
      updateState.install = flow;
      flow.then(() => {
        if (updateState.install === flow) updateState.install = null;
      });
      return flow;
    }

    governedUpdate.install = () => runUpdateInstall(null, null, false);

    // ---- Lifecycle ----

    function stopUpdatePolling() {
      if (updateState.pollTimer !== null) {
        clearInterval(updateState.pollTimer);
        updateState.pollTimer = null;
      }
    }

    function syncUpdatePolling() {
      if (updateUnavailable()) {
        stopUpdatePolling();
      } else if (updateState.pollTimer === null) {
        updateState.pollTimer = setInterval(() => {
          requestUpdateCheck(false);
        }, UPDATE_CHECK_INTERVAL_MS);
      }
    }

    function onUpdateSignal(work) {
      return () => {
        try {
          work();
        } catch (err) {
          warn('[ov] update check skipped:', err);
        }
      };
    }

    function startUpdateLifecycle() {
      requestUpdateCheck(true);
      window.addEventListener(
        'online',
        onUpdateSignal(() => {
          onlineUpdateCheck();
          syncUpdatePolling();
        }),
      );
      window.addEventListener(
        'offline',
        onUpdateSignal(() => {
          updateState.lastOnlineCheck = 0;
          stopUpdatePolling();
        }),
      );
      window.addEventListener(
        'focus',
        onUpdateSignal(() => {
          requestUpdateCheck(false);
          syncUpdatePolling();
        }),
      );
      document.addEventListener(
        'visibilitychange',
        onUpdateSignal(() => {
          if (document.hidden !== true) requestUpdateCheck(false);
          syncUpdatePolling();
        }),
      );
      syncUpdatePolling();
    }

    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', onUpdateSignal(startUpdateLifecycle), {
        once: true,
      });
    } else {
      onUpdateSignal(startUpdateLifecycle)();
    }
