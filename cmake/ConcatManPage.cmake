# Joins the man page fragments of DIR (*.roff, in name order) into OUT, with
# @PROJECT_VERSION@ filled in.
file(GLOB fragments "${DIR}/*.roff")
list(SORT fragments)
set(text "")
foreach(f IN LISTS fragments)
  file(READ "${f}" part)
  string(APPEND text "${part}")
endforeach()
string(CONFIGURE "${text}" text @ONLY)
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
