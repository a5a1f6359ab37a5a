# Shell helpers for serving a gallery through a real web server (scripts/demo
# and the benchmarks).

# fill_template IN OUT NAME=VALUE...: copies IN to OUT with every @NAME@
# replaced by VALUE, taken literally (no sed or pattern characters in play).
fill_template() {
  local in=$1 out=$2 text pair; shift 2
  shopt -u patsub_replacement 2>/dev/null || true
  text=$(<"$in")
  for pair in "$@"; do
    text=${text//"@${pair%%=*}@"/"${pair#*=}"}
  done
  if grep -qE '@[A-Z_]+@' <<<"$text"; then
    echo "fill_template: $in has placeholders left: $(grep -oE '@[A-Z_]+@' <<<"$text" | sort -u | tr '\n' ' ')" >&2
    return 1
  fi
  printf '%s\n' "$text" >"$out"
}

# prepare_gallery SOURCE DEST CGI: a fresh copy of the gallery directory
# SOURCE at DEST with the program CGI installed beside its control file, where
# the server starts it; the copy keeps the source tree free of access logs.
prepare_gallery() {
  local source=$1 dest=$2 cgi=$3
  rm -rf "$dest"
  mkdir -p "$dest"
  cp -R "$source"/. "$dest"/
  cp "$cgi" "$dest/gallery.cgi"
  chmod 755 "$dest/gallery.cgi"
}

# port_answers ADDR PORT: true once something accepts connections there.
port_answers() {
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}
