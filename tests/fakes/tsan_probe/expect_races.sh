#!/bin/sh
# Runs tarn-tsan-probe (PROBE) under the thread-sanitized run's suppressions
# (SUPPRESSIONS) with its reports kept apart in FOLDER, and passes only when
# ThreadSanitizer reported the race of every case: a suppression that hides
# races in the fake server's handlers fails it.
#   expect_races.sh PROBE SUPPRESSIONS FOLDER
set -u
probe="$1" suppressions="$2" folder="$3"
rm -rf "$folder"
mkdir -p "$folder"
# Later options win over the run's own: the same suppressions, the reports here.
TSAN_OPTIONS="${TSAN_OPTIONS:-} suppressions=$suppressions log_path=$folder/report exitcode=66" "$probe"
status=$?
if [ "$status" -eq 2 ]; then
  echo "the probe could not run its cases"
  exit 1
fi
missing=""
for shared in race_in_plain_handler race_in_range_handler race_in_form_handler; do
  grep -qs "Location is global '.*$shared" "$folder"/report* || missing="$missing $shared"
done
if [ -n "$missing" ] || [ "$status" -ne 66 ]; then
  cat "$folder"/report* 2>/dev/null
  echo "ThreadSanitizer did not report the race in a handler on:${missing:- (every race named, but the run exited $status)}"
  echo "(is a suppression in $suppressions broad enough to hide races in the fake server's handlers?)"
  exit 1
fi
echo "ThreadSanitizer reported the race in a handler in every case"
