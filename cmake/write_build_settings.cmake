# Writes build_settings.hpp. The date is SOURCE_DATE_EPOCH's or else the commit's, never the clock's, so that the same
# inputs give the same image.

if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]*$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds since 1970")
elseif("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    execute_process(COMMAND git -C ${SOURCE} log -1 --no-show-signature --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT commit_time MATCHES "^[0-9]+$")
        set(commit_time 0)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)

set(header "// Written by the build from its settings.\n#pragma once\n\n")
function(define_text name text)
    string(REGEX REPLACE "([\\\"])" "\\\\\\1" text "${text}")
    set(header "${header}#define ${name} \"${text}\"\n" PARENT_SCOPE)
endfunction()
define_text(KORVA_VERSION_STRING "${RELEASE} (${BUILDER}) ${date}")
define_text(KORVA_VERSION_BANNER "${RELEASE} (${BUILDER}) (${TOOLS}) ${date}")
define_text(KORVA_SBAT_DISTRIBUTOR "${SBAT_DISTRIBUTOR}")
define_text(KORVA_SBAT_FORMAT_URL "${SBAT_FORMAT_URL}")

file(WRITE ${OUTPUT}.new "${header}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
