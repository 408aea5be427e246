# Writes the page's service worker (TEMPLATE) to OUTPUT with the list of the files, in
# PAGE_DIR, that make one version of the page: each file's SHA-256, and the version named by
# the list. FILES is the files' names, separated by commas.
string(REPLACE "," ";" files "${FILES}")
set(entries)
foreach(file ${files})
  file(SHA256 ${PAGE_DIR}/${file} hash)
  list(APPEND entries "\"${file}\":\"${hash}\"")
endforeach()
list(JOIN entries "," joined)
string(SHA256 version "{${joined}}")
file(READ ${TEMPLATE} source)
string(REPLACE "@RELEASE@" "{\"version\":\"${version}\",\"files\":{${joined}}}" source "${source}")
file(WRITE ${OUTPUT} "${source}")
