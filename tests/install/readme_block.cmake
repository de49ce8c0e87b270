# Writes the one fenced block of language LANG in README to OUTPUT, so that
# the programs the README shows are built exactly as they read there.
file(READ ${README} text)
set(fence "```${LANG}\n")
string(FIND "${text}" "${fence}" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} shows no ${LANG} block")
endif()
string(LENGTH "${fence}" fence_length)
math(EXPR start "${start} + ${fence_length}")
string(SUBSTRING "${text}" ${start} -1 rest)
string(FIND "${rest}" "```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
string(SUBSTRING "${rest}" ${end} -1 rest)
string(FIND "${rest}" "${fence}" another)
if(NOT another EQUAL -1)
  message(FATAL_ERROR "${README} shows more than one ${LANG} block: give each its own test")
endif()
file(WRITE ${OUTPUT}.new "${block}")
# Rewritten only when it changed, so that editing other parts of the README
# rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
