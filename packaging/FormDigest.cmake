# cmake -DFORM=DIR -DOUT=FILE -P FormDigest.cmake
# Writes a checksum list of everything in DIR to FILE, touching FILE only when the list
# changed: what is made from Form/ (the screenshots) is then redone exactly when a skin,
# picture or the workbook changed, and not on every build.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${FORM} ${FORM}/*)
list(SORT files)
set(digest "")
foreach(file IN LISTS files)
  file(SHA256 ${FORM}/${file} sum)
  string(APPEND digest "${sum}  ${file}\n")
endforeach()
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL digest)
  file(WRITE ${OUT} "${digest}")
endif()
