# A GoogleTest-style report for the smoke scripts, so that each check counts among the test results.
# Sourced; the script sets `suite` (the class name) and `report` (the XML file) first.
cases=()
failures=0

check() {  # check <name> <message> <command...>
  local name=$1 message=$2; shift 2
  if "$@"; then
    cases+=("<testcase name=\"$name\" classname=\"$suite\"/>")
    echo "[       OK ] $suite.$name"
  else
    failures=$((failures + 1))
    message=${message//&/\&amp;} message=${message//\"/\&quot;} message=${message//</\&lt;}
    cases+=("<testcase name=\"$name\" classname=\"$suite\"><failure message=\"$message\"/></testcase>")
    echo "[  FAILED  ] $suite.$name: $message"
  fi
}

write_report() {
  mkdir -p "$(dirname "$report")"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuites><testsuite name=\"$suite\" tests=\"${#cases[@]}\" failures=\"$failures\">"
    printf '%s\n' "${cases[@]}"
    echo '</testsuite></testsuites>'
  } >"$report"
}
