# Whether the face that draws the Japanese captions is installed: without it
# every Japanese caption shows as empty boxes. The game still builds; this
# only warns. Included by the top-level CMakeLists.txt, and run on its own
# (cmake -P) by the tests.
find_program(MOXA_FC_LIST fc-list)
if(NOT MOXA_FC_LIST)
  message(WARNING "fc-list (Debian package fontconfig) is missing, so the faces the game needs could not be "
                  "looked for. It draws its Japanese captions in IPAPGothic (Debian package fonts-ipafont-gothic).")
else()
  execute_process(COMMAND ${MOXA_FC_LIST} ":family=IPAPGothic" family
    OUTPUT_VARIABLE moxa_japanese_face OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(moxa_japanese_face STREQUAL "")
    message(WARNING "The Japanese face IPAPGothic is not installed: the game's Japanese captions (its default "
                    "language) would show as empty boxes. Install the Debian package fonts-ipafont-gothic.")
  endif()
endif()
