# The build settings as one generated source file per configuration. Every value the program is
# built with lives in that file alone, so a second configuration of the same sources (the
# automation build of the end-to-end tests) compiles one file and links the same libraries.
#
# hvn_build_config(<target> AUTOMATION <ON|OFF> [OVERLAY <settings.json>]) makes the object
# library <target> from the cached settings, with the overlay's keys in place of theirs.

# Settings: one file feeds both this build and the page's build; cache options override. The
# settings in force, overrides included, are written to generated/build-settings.json, which the
# page's build reads (`./dev` names it in HVN_BUILD_SETTINGS), so that both sides follow one
# override.
file(READ "${CMAKE_SOURCE_DIR}/config/build-settings.json" HVN_SETTINGS_JSON)
set(HVN_SETTINGS_IN_FORCE "${HVN_SETTINGS_JSON}")
macro(hvn_setting var key doc)
  string(JSON _value GET "${HVN_SETTINGS_JSON}" "${key}")
  set(${var} "${_value}" CACHE STRING "${doc}")
  string(REPLACE "\\" "\\\\" _value "${${var}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(JSON HVN_SETTINGS_IN_FORCE SET "${HVN_SETTINGS_IN_FORCE}" "${key}" "\"${_value}\"")
endmacro()
hvn_setting(HVN_PRODUCT_NAME productName "Product name")
hvn_setting(HVN_VERSION version "Application version")
hvn_setting(HVN_APP_IDENTIFIER identifier "Application identifier (names the per-user folders)")
hvn_setting(HVN_SERVER_BASE serverBase "Configurator server base URL; blank builds without server")
hvn_setting(HVN_UPDATER_PUBKEY updaterPubkey "minisign public key of application updates")
hvn_setting(HVN_WEBSITE_ORIGIN websiteOrigin "https origin of the maker's web site")
hvn_setting(HVN_CONFIGURATOR_ORIGIN configuratorOrigin "https origin of the configurator server")
# Trust anchors of the firmware update, fixed when the program is built (never read from the
# environment): the catalogue keys as "id:64 hex digits" entries separated by ";", the signing tag
# (its line feed is added by the build) and the SHA-256 digests of the "dev", "hvn-1" and "hvn-2"
# firmware signing keys.
hvn_setting(HVN_CATALOGUE_KEYS catalogueKeys "Trusted firmware catalogue keys (id:hex;...)")
hvn_setting(HVN_CATALOGUE_SIGNING_TAG catalogueSigningTag "Firmware catalogue signing tag, without its line feed")
hvn_setting(HVN_FIRMWARE_KEY_HASHES firmwareKeyHashes "SHA-256 of the dev;hvn-1;hvn-2 firmware keys")
# Rewritten only when it changes, so that an unchanged configuration does not rebuild the page.
file(WRITE "${CMAKE_BINARY_DIR}/generated/build-settings.json.tmp" "${HVN_SETTINGS_IN_FORCE}\n")
configure_file("${CMAKE_BINARY_DIR}/generated/build-settings.json.tmp"
  "${CMAKE_BINARY_DIR}/generated/build-settings.json" COPYONLY)

# Fails the configuration with <message> unless <digits> is 64 lower-case hex digits.
function(hvn_require_hex64 digits message)
  string(LENGTH "${digits}" _length)
  if(NOT digits MATCHES "^[0-9a-f]+$" OR NOT _length EQUAL 64)
    message(FATAL_ERROR "${message}")
  endif()
endfunction()

# Checks the trust anchors in the calling scope and sets HVN_CATALOGUE_KEYS_CPP and
# HVN_FIRMWARE_KEY_HASH_{DEV,HVN1,HVN2} there.
macro(hvn_check_trust_anchors)
  set(_hvn_key_list "${HVN_CATALOGUE_KEYS}")
  list(LENGTH _hvn_key_list _hvn_key_count)
  if(_hvn_key_count LESS 1)
    message(FATAL_ERROR "HVN_CATALOGUE_KEYS holds no key")
  endif()
  set(HVN_CATALOGUE_KEYS_CPP "")
  foreach(_entry IN LISTS _hvn_key_list)
    set(_hvn_key_problem "HVN_CATALOGUE_KEYS entry '${_entry}' is not id:<64 lower-case hex digits>")
    if(NOT _entry MATCHES "^([A-Za-z0-9._-]+):(.*)$")
      message(FATAL_ERROR "${_hvn_key_problem}")
    endif()
    hvn_require_hex64("${CMAKE_MATCH_2}" "${_hvn_key_problem}")
    string(APPEND HVN_CATALOGUE_KEYS_CPP "    {\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"},\n")
  endforeach()
  string(LENGTH "${HVN_CATALOGUE_SIGNING_TAG}" _hvn_tag_length)
  # A quote or a backslash would end or escape the C++ string literal the tag is compiled into.
  if(NOT _hvn_tag_length EQUAL 25 OR NOT HVN_CATALOGUE_SIGNING_TAG MATCHES "^[ -~]+$"
     OR HVN_CATALOGUE_SIGNING_TAG MATCHES "[\"\\\\]")
    message(FATAL_ERROR "HVN_CATALOGUE_SIGNING_TAG must be 25 printable ASCII characters other than \" and \\ (26 bytes with its line feed)")
  endif()
  set(_hvn_hash_list "${HVN_FIRMWARE_KEY_HASHES}")
  list(LENGTH _hvn_hash_list _hvn_hash_count)
  if(NOT _hvn_hash_count EQUAL 3)
    message(FATAL_ERROR "HVN_FIRMWARE_KEY_HASHES must hold three digests (dev;hvn-1;hvn-2)")
  endif()
  foreach(_hash IN LISTS _hvn_hash_list)
    hvn_require_hex64("${_hash}" "HVN_FIRMWARE_KEY_HASHES entry '${_hash}' is not 64 lower-case hex digits")
  endforeach()
  list(GET _hvn_hash_list 0 HVN_FIRMWARE_KEY_HASH_DEV)
  list(GET _hvn_hash_list 1 HVN_FIRMWARE_KEY_HASH_HVN1)
  list(GET _hvn_hash_list 2 HVN_FIRMWARE_KEY_HASH_HVN2)
endmacro()

function(hvn_build_config target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "AUTOMATION;OVERLAY" "")
  if(arg_OVERLAY)
    file(READ "${arg_OVERLAY}" _overlay)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${arg_OVERLAY}")
    foreach(_pair IN ITEMS catalogueKeys:HVN_CATALOGUE_KEYS firmwareKeyHashes:HVN_FIRMWARE_KEY_HASHES)
      string(REPLACE ":" ";" _pair "${_pair}")
      list(GET _pair 0 _key)
      list(GET _pair 1 _var)
      string(JSON _value ERROR_VARIABLE _missing GET "${_overlay}" "${_key}")
      if(NOT _missing)
        set(${_var} "${_value}")
      endif()
    endforeach()
  endif()
  if(arg_AUTOMATION)
    set(HVN_AUTOMATION_BOOL true)
  else()
    set(HVN_AUTOMATION_BOOL false)
  endif()
  hvn_check_trust_anchors()
  configure_file(${CMAKE_SOURCE_DIR}/config/build_config.cpp.in
    ${CMAKE_BINARY_DIR}/generated/${target}.cpp @ONLY)
  add_library(${target} OBJECT ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
endfunction()
