# Turns a program's --help text into a man page, so that the page lists exactly the options the
# program's own table has.
# cmake -DPROGRAM=isp -DHELP=isp.help -DSUMMARY="..." -DVERSION=0.1.0 -DSEE_ALSO="isp-pack(1)" -DOUT=isp.1 -P help_to_man.cmake
file(READ "${HELP}" text)
string(REPLACE "\\" "\\e" text "${text}")
# A line that starts with a dot or an apostrophe would be a request: protect it.
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
string(REPLACE "-" "\\-" text "${text}")
string(TOUPPER "${PROGRAM}" upper)
string(REPLACE "-" "\\-" name "${PROGRAM}")
set(page ".TH ${upper} 1 \"\" \"${PROGRAM} ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${name} \\- ${SUMMARY}\n")
string(APPEND page ".SH DESCRIPTION\n.nf\n${text}.fi\n")
if(EXTRA)
  file(READ "${EXTRA}" extra)
  string(APPEND page "${extra}")
endif()
if(SEE_ALSO)
  string(APPEND page ".SH SEE ALSO\n${SEE_ALSO}\n")
endif()
file(WRITE "${OUT}" "${page}")
