# Installs the Debian packages the build needs when any is missing. Sourced by run.sh and test.sh.
kestrin_packages=(
    cmake g++ make pkg-config ca-certificates
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libgl-dev libqcustomplot-dev libqcustomplot2.1-qt6
    fonts-liberation2 fontconfig socat nlohmann-json3-dev
    libsqlite3-dev sqlite3 python3
    python3-sgp4  # for the tests only: its orbit verification set (SGP4-VER.TLE, tcppver.out)
    dpkg-dev file lintian desktop-file-utils appstream shared-mime-info man-db devscripts
    libjs-dygraphs libjs-leaflet chromium nodejs curl
    libcpp-httplib-dev  # for the tests only: an HTTP client to check the station's server with
    libmicrohttpd-dev  # the station's web page and API are served with it
)

ensure_packages() {
    local missing=()
    local package
    # The browser tests' npm: Debian's, unless a nodejs from elsewhere brought its own.
    local wanted=("${kestrin_packages[@]}" "$@")
    command -v npm >/dev/null || wanted+=(npm)
    for package in "${wanted[@]}"; do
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
