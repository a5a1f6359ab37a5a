#!/usr/bin/env bash
# fill_template (scripts/lib-web.sh) takes each value literally: a value
# holding "=", "&", "\" or "/" (a clone whose path holds them, say) comes
# out as it went in, whatever bash's pattern substitution would make of it;
# and set_page_length gives the redirect of every deploy/ configuration the
# pages' own length.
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

# Every configuration in deploy/ redirects / to a first page of the default
# 20 photos; set_page_length makes it the pages' own length, as scripts/demo
# does for --per-page and for the example's five.
deploy=$(dirname "$1")/../deploy
configs=0
for conf in "$deploy"/*.conf.in; do
  configs=$((configs + 1))
  name=$(basename "$conf")
  fill_template "$conf" "$work/conf" LISTEN_ADDR=127.0.0.1 PORT=8080 GALLERY_DIR=/srv/g RUN_DIR=/run/g WORKERS=2 \
    USER_LINE= SERVER_USER=www-data SERVER_GROUP=www-data || { echo "FAIL: $name: fill_template failed"; failures=$((failures + 1)); continue; }
  if ! grep -q 'control=gallery.ctl&base=0&length=20\b' "$work/conf"; then
    echo "FAIL: $name: no redirect to a page of 20"
    failures=$((failures + 1))
  fi
  set_page_length "$work/conf" 12
  if ! grep -q 'control=gallery.ctl&base=0&length=12\b' "$work/conf" || grep -q 'length=20' "$work/conf"; then
    echo "FAIL: $name: set_page_length 12 left:"
    grep -n 'length=' "$work/conf"
    failures=$((failures + 1))
  fi
done
if set_page_length "$work/conf" "12; rm" 2>/dev/null; then
  echo "FAIL: set_page_length took a length that is no number"
  failures=$((failures + 1))
fi

total=$((${#cases[@]} + 1 + 2 * configs + 1))
echo "$((total - failures)) of $total cases passed"
[ "$failures" -eq 0 ]
