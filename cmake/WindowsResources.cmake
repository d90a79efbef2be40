# The Windows executable's resources: its icon group, its manifest and its
# version, made from the application's settings.

# version_commas(VERSION OUT_COMMAS): OUT_COMMAS gets the four 16-bit fields
# of the version resource from VERSION (one to four numbers, which
# cmake/Application.cmake's check has let through), filled up with zeros and
# joined by commas.
function(version_commas version out_commas)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  string(REPLACE ";" "," commas "${parts}")
  set(${out_commas} "${commas}" PARENT_SCOPE)
endfunction()

# A text as a string of the resource script: quotes doubled, backslashes
# (which windres reads as escapes) doubled.
function(resource_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# launcher_resources(DIR CODE_PAGE OUT_RC): writes the manifest for CODE_PAGE
# (system or utf-8) and the resource script into DIR; OUT_RC gets the
# script's path.
function(launcher_resources dir code_page out_rc)
  if(code_page STREQUAL "utf-8")
    set(LAUNCHER_ACTIVE_CODE_PAGE_ELEMENT "\n      <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>")
  else()
    set(LAUNCHER_ACTIVE_CODE_PAGE_ELEMENT "")
  endif()
  set(LAUNCHER_MANIFEST "${dir}/launch.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/res/launch.manifest.in" "${LAUNCHER_MANIFEST}" @ONLY)

  set(strings "")
  foreach(entry
      "CompanyName|${LAUNCHER_COMPANY}"
      "FileDescription|${LAUNCHER_NAME}"
      "FileVersion|${LAUNCHER_VERSION}"
      "InternalName|${LAUNCHER_NAME}"
      "LegalCopyright|${LAUNCHER_COPYRIGHT}"
      "OriginalFilename|${LAUNCHER_NAME}.exe"
      "ProductName|${LAUNCHER_NAME}"
      "ProductVersion|${LAUNCHER_VERSION}")
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} key)
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${entry}" ${bar} -1 value)
    # The optional fields are left out rather than left empty.
    if(value STREQUAL "")
      continue()
    endif()
    resource_string("${value}" quoted)
    string(APPEND strings "      VALUE \"${key}\", ${quoted}\n")
  endforeach()
  set(LAUNCHER_VERSION_STRINGS "${strings}")
  # Tk linked in statically loads its own resources (cursors, a dialog)
  # from the program's: Tk's, without its icon, which is not the program's.
  set(LAUNCHER_TK_RESOURCES "")
  if(LAUNCHER_ONE_FILE)
    set(LAUNCHER_TK_RESOURCES "#define BASE_NO_TK_ICON\n#include \"tk_base.rc\"")
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/res/launch.rc.in" "${dir}/launch.rc" @ONLY)
  set(${out_rc} "${dir}/launch.rc" PARENT_SCOPE)
endfunction()
