# Sourced by the set-up and build scripts: installs what they need.
#
#   install_packages PKG...   the Debian packages not installed yet
#                             (nodejs and npm count as there when node and
#                             npm are on PATH, from wherever)
#   install_npm               `npm ci` when package-lock.json is newer than
#                             what node_modules holds

install_packages() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # A node from elsewhere (for example a newer one on PATH) is as good as Debian's.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
  fi
  missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  local as_root=(); [ "$(id -u)" = 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_npm() {
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
}
