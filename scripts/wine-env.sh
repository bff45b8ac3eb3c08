# Sourced by the scripts that run the Windows build: a Wine prefix of the project's own, a
# virtual display, and one warm wineserver for the whole run. Call wine_up once, wine_down at
# the end (the caller's EXIT trap).
#
# QB_WINE_ROOT (default: build-win/wine) holds the prefix and the scratch home, so nothing of
# the user's own ~/.wine is touched.

QB_WINE_SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

wine_up() {
  local root=${QB_WINE_ROOT:-$PWD/build-win/wine}
  mkdir -p "$root/home"
  export HOME=$root/home
  export WINEPREFIX=$root/prefix
  # Wine's own errors stay on: a program that Wine fails to start then says why.
  export WINEDEBUG=-all,err+all
  # No Mono or Gecko download prompts, no desktop menu entries.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  # Wine maps Windows file names to Unix ones with the locale's character set; without any
  # locale that is ASCII, and a non-ASCII name cannot be made. A run with no locale gets a UTF-8
  # one; a locale that is set is kept.
  [ -n "${LC_ALL:-}${LC_CTYPE:-}${LANG:-}" ] || export LANG=C.UTF-8
  # The display must be there before the first wine command: Wine binds to it at start.
  if [ -z "${QB_WINE_KEEP_DISPLAY:-}" ]; then
    local display
    for display in $(seq 90 130); do
      [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    QB_XVFB_PID=$!
    export DISPLAY=":$display"
    for _ in $(seq 100); do
      [ -e "/tmp/.X11-unix/X$display" ] && break
      sleep 0.05
    done
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 </dev/null
    # A crashing program must end, not wait for someone to close Wine's crash dialog.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  fi
  # One server for the whole run: the one that made the prefix ends, and a persistent one starts.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  # Wine's own services (services.exe, winedevice.exe, rpcss.exe ...) start with the first
  # program that needs them and then stay with the wineserver. Started here, with their output
  # going nowhere, they never hold on to the output pipe of a test, which would keep CTest
  # waiting for its end.
  wineboot >/dev/null 2>&1 </dev/null
  # Wine's desktop (explorer.exe /desktop) would start with the first program that needs a
  # window and end a second after the last one, holding the standard error of the program that
  # started it: a test's output pipe, kept open for as long as other tests have windows. A
  # program of ours starts it here instead, with its output going nowhere, and stays on it
  # until wine_down, so it never ends and starts again from a test.
  local holder=$root/wine_desktop.exe source=$QB_WINE_SOURCE/tests/windows/wine_desktop.cpp
  if [ ! -f "$holder" ] || [ "$source" -nt "$holder" ]; then
    x86_64-w64-mingw32-g++-posix -std=c++23 -O2 -Wall -Wextra -Werror -municode -mwindows \
      -static -o "$holder" "$source" || return 1
  fi
  rm -f "$root/desktop-ready"
  wine "$holder" "Z:$root/desktop-ready" >/dev/null 2>&1 </dev/null &
  local pid=$! _
  for _ in $(seq 1200); do
    [ -e "$root/desktop-ready" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
  if [ ! -e "$root/desktop-ready" ]; then
    echo "Wine's desktop did not start" >&2
    return 1
  fi
}

wine_down() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  if [ -n "${QB_XVFB_PID:-}" ]; then
    kill "$QB_XVFB_PID" 2>/dev/null || true
    wait "$QB_XVFB_PID" 2>/dev/null || true
  fi
}
