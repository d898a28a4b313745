# Writes the build time the version banner shows (OUT, a header), run at
# every build.  It is the time the sources were last changed, not the time
# of the build, so that one commit builds the same image whenever and
# wherever it is built: SOURCE_DATE_EPOCH when the environment gives it,
# else the last commit's time in the source tree (SRC), else the epoch.
# The header is rewritten only when the text changes, so an unchanged
# commit rebuilds nothing.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch $ENV{SOURCE_DATE_EPOCH})
else()
    execute_process(COMMAND git -C ${SRC} log -1 --format=%ct
        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR NOT epoch MATCHES "^[0-9]+$")
        set(epoch 0)
    endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP when "%a %b %d %H:%M:%S UTC %Y" UTC)
set(text "/* Made by cmake/build_time.cmake: the sources' time, ${epoch}. */\n#define OVRIN_BUILD_TIME \"${when}\"\n")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE ${OUT} "${text}")
