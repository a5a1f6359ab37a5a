#!/usr/bin/env bash
# fill_template (scripts/lib-web.sh) takes each value literally: a value
# holding "=", "&", "\" or "/" (a clone whose path holds them, say) comes
# out as it went in, whatever bash's pattern substitution would make of it;
# and the redirect of every deploy/ configuration asks for the page length
# it is filled with.
#   fill_template_test.sh LIB_WEB_SH
set -uo pipefail
. "$1"
work=$(mktemp -d "${TMPDIR:-/tmp}/fill-template-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# name of the case | the value
cases=(
  "an equals sign|/srv/a=b/gallery"
  "several equals signs, one at the end|x=y=z="
  "an ampersand|/home/me/Tom & Jerry"
  "two ampersands|a&&b"
  "a backslash|C:\\photos\\new"
  "a backslash before an ampersand|a\\&b"
  "two backslashes|a\\\\b"
  "slashes|//srv//gallery/"
  "all of them|/a=b/c&d\\e/=&\\"
  "pattern characters|*?[a-z]"
  "an empty value|"
)
printf 'root = "@DIR@"\nport = @PORT@ @DIR@\n' >"$work/in"
for entry in "${cases[@]}"; do
  what=${entry%%|*}
  value=${entry#*|}
  if ! fill_template "$work/in" "$work/out" "DIR=$value" "PORT=8080"; then
    echo "FAIL: $what: fill_template failed"
    failures=$((failures + 1))
    continue
  fi
  expected=$(printf 'root = "%s"\nport = 8080 %s' "$value" "$value")
  if [ "$(<"$work/out")" != "$expected" ]; then
    echo "FAIL: $what: $(printf '%q' "$value") came out as:"
    cat "$work/out"
    failures=$((failures + 1))
  fi
done

# A placeholder left unfilled is an error, not a configuration.
if fill_template "$work/in" "$work/out" "DIR=/srv" 2>/dev/null; then
  echo "FAIL: a placeholder left unfilled passed"
  failures=$((failures + 1))
fi

# Every configuration in deploy/ redirects / to a first page of the length
# it is filled with (scripts/demo's --per-page, the example's five, the
# default 20), and asks for no other length anywhere.
deploy=$(dirname "$1")/../deploy
lengths=(20 5 12)
configs=0
for conf in "$deploy"/*.conf.in; do
  configs=$((configs + 1))
  name=$(basename "$conf")
  for length in "${lengths[@]}"; do
    if ! fill_template "$conf" "$work/conf" LISTEN_ADDR=127.0.0.1 PORT=8080 GALLERY_DIR=/srv/g RUN_DIR=/run/g WORKERS=2 KEPT_CONNECTIONS=1 \
      USER_LINE= SERVER_USER=www-data SERVER_GROUP=www-data PAGE_LENGTH="$length"; then
      echo "FAIL: $name: fill_template failed"; failures=$((failures + 1)); continue
    fi
    if ! grep -q "control=gallery.ctl&base=0&length=$length\b" "$work/conf" ||
      grep -oE 'length=[^"; &]*' "$work/conf" | grep -qv "^length=$length\$"; then
      echo "FAIL: $name: PAGE_LENGTH=$length gave:"
      grep -n 'length=' "$work/conf"
      failures=$((failures + 1))
    fi
  done
done

total=$((${#cases[@]} + 1 + ${#lengths[@]} * configs))
echo "$((total - failures)) of $total cases passed"
[ "$failures" -eq 0 ]
