# Installs the Debian packages the build needs when any is missing. Sourced by run.sh and test.sh.
kestrin_packages=(
    cmake g++ make pkg-config ca-certificates
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libgl-dev libqcustomplot-dev libqcustomplot2.1-qt6
    fonts-liberation2 fontconfig socat nlohmann-json3-dev
    libsqlite3-dev sqlite3
    dpkg-dev file lintian devscripts desktop-file-utils appstream shared-mime-info man-db
)

ensure_packages() {
    local missing=()
    local package
    for package in "${kestrin_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
