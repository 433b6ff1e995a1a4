# The update-signing key pair of a build tree that is given no updater key.
#
# ov_updater_own_key(<dir> <out_pubkey>) makes <dir>/updater.key (minisign's
# secret-key file, unencrypted, mode 0600 in a folder of mode 0700) and
# <dir>/updater.pub once, with Debian's minisign, and sets <out_pubkey> to the
# Base64 of the public-key file. Later configures of the tree keep the pair.
#
# The public-key file is written in the record's form, two lines of 56
# characters ("untrusted comment: minisign public key: <ID>", the identifier
# as 16 hexadecimal digits, and the key), whatever comment minisign itself
# writes; minisign reads only the key line.
function(ov_updater_own_key dir out_pubkey)
  set(secret "${dir}/updater.key")
  set(public "${dir}/updater.pub")
  if(NOT EXISTS "${secret}" OR NOT EXISTS "${public}")
    find_program(OV_MINISIGN minisign)
    if(NOT OV_MINISIGN)
      message(FATAL_ERROR "minisign is needed to make this build's own updater key "
                          "(install it, or set OV_UPDATER_PUBKEY)")
    endif()
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(
      COMMAND "${OV_MINISIGN}" -G -W -p "${dir}/minisign.pub" -s "${secret}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      file(REMOVE_RECURSE "${dir}")
      message(FATAL_ERROR "minisign could not make the updater key pair: ${output}")
    endif()
    file(CHMOD "${secret}" PERMISSIONS OWNER_READ OWNER_WRITE)
    file(STRINGS "${dir}/minisign.pub" lines)
    set(id "")
    set(key "")
    list(LENGTH lines count)
    if(count EQUAL 2)
      list(GET lines 0 comment)
      list(GET lines 1 key)
      if(comment MATCHES "^untrusted comment: [^\n]* ([0-9A-F]+)$")
        set(id "${CMAKE_MATCH_1}")
      endif()
    endif()
    # minisign leaves out the identifier's leading zeros.
    string(LENGTH "${id}" id_length)
    if(id_length GREATER 0 AND id_length LESS 16)
      math(EXPR pad "16 - ${id_length}")
      string(REPEAT "0" ${pad} zeros)
      set(id "${zeros}${id}")
      set(id_length 16)
    endif()
    string(LENGTH "${key}" key_length)
    if(NOT id_length EQUAL 16 OR NOT key_length EQUAL 56 OR NOT key MATCHES "^[A-Za-z0-9+/]+$")
      file(REMOVE_RECURSE "${dir}")
      message(FATAL_ERROR "minisign wrote a public-key file of another form:\n${lines}")
    endif()
    file(WRITE "${public}" "untrusted comment: minisign public key: ${id}\n${key}\n")
    file(REMOVE "${dir}/minisign.pub")
  endif()
  execute_process(
    COMMAND base64 -w0 "${public}"
    RESULT_VARIABLE status OUTPUT_VARIABLE encoded ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not read the updater public key ${public}: ${error}")
  endif()
  set(${out_pubkey} "${encoded}" PARENT_SCOPE)
endfunction()
