# Stages the page (the built page when there is one, otherwise the placeholder) and the bridge shim, and
# compiles them into one resource bundle. The bundle is replaced only when its bytes change, so an
# unchanged page does not relink the program.
#   -DWEB_DIR=… -DPLACEHOLDER_DIR=… -DSHIM=… -DSTAGE=… -DOUT=… -DCOMPILER=glib-compile-resources
if(EXISTS "${WEB_DIR}/dist/index.html")
  set(page_dir "${WEB_DIR}/dist")
else()
  set(page_dir "${PLACEHOLDER_DIR}")
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/page" "${STAGE}/shim")
file(COPY "${page_dir}/" DESTINATION "${STAGE}/page")
# The mail window's own document; a page without one (the placeholder) serves its index there.
if(NOT EXISTS "${STAGE}/page/mail.html")
  file(COPY_FILE "${STAGE}/page/index.html" "${STAGE}/page/mail.html")
endif()
if(EXISTS "${SHIM}")
  file(COPY "${SHIM}" DESTINATION "${STAGE}/shim")
else()
  message(WARNING "The bridge shim ${SHIM} is missing: the page will have no bridge.")
endif()

file(GLOB_RECURSE page_files RELATIVE "${STAGE}" "${STAGE}/page/*" "${STAGE}/shim/*")
list(SORT page_files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/\">\n")
foreach(file IN LISTS page_files)
  string(APPEND xml "    <file>${file}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE "${STAGE}/bundle.gresource.xml" "${xml}")

execute_process(
  COMMAND "${COMPILER}" --sourcedir=${STAGE} --target=${OUT}.new ${STAGE}/bundle.gresource.xml
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${page_dir}")
endif()
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
