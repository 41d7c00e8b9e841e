# Run by `cmake --install` (and so by the package's build): writes the menu entry with the full
# path of the installed command, now that the prefix is known.
#
# In: moxa_desktop_template, MOXA_APP_ID, moxa_bindir, moxa_applicationsdir
# (the last two relative to the prefix, or absolute).

cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE moxa_prefix)
cmake_path(ABSOLUTE_PATH moxa_bindir BASE_DIRECTORY "${moxa_prefix}" NORMALIZE OUTPUT_VARIABLE moxa_command)
cmake_path(APPEND moxa_command moxabell)
cmake_path(ABSOLUTE_PATH moxa_applicationsdir BASE_DIRECTORY "${moxa_prefix}" NORMALIZE OUTPUT_VARIABLE moxa_entrydir)

if(moxa_command MATCHES "[\t\n\r]")
  message(FATAL_ERROR "A menu entry cannot name a command with a tab or a line break in its path: ${moxa_command}")
endif()
# Exec is a command line: a path with a space or another of the characters
# the desktop's parser reserves goes in double quotes, inside which ", `, $
# and \ are escaped; % would start a field code anywhere.
set(moxa_exec "${moxa_command}")
if(moxa_exec MATCHES "[^-A-Za-z0-9_./+,:@=]")
  string(REPLACE [[\]] [[\\]] moxa_exec "${moxa_exec}")
  string(REPLACE [["]] [[\"]] moxa_exec "${moxa_exec}")
  string(REPLACE [[`]] [[\`]] moxa_exec "${moxa_exec}")
  string(REPLACE [[$]] [[\$]] moxa_exec "${moxa_exec}")
  set(moxa_exec "\"${moxa_exec}\"")
endif()
string(REPLACE "%" "%%" moxa_exec "${moxa_exec}")
# Both keys are strings of the file format, where a backslash is written twice.
string(REPLACE [[\]] [[\\]] moxa_exec "${moxa_exec}")
string(REPLACE [[\]] [[\\]] moxa_tryexec "${moxa_command}")

set(moxa_entry "${moxa_entrydir}/${MOXA_APP_ID}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${moxa_entry}")
configure_file("${moxa_desktop_template}" "$ENV{DESTDIR}${moxa_entry}" @ONLY)
file(CHMOD "$ENV{DESTDIR}${moxa_entry}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Listed with the rest, so that the uninstall finds it.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${moxa_entry}")
