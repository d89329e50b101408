#!/usr/bin/env bash
# Lists the driver's includes from one component folder into another, with how many there are of
# each: "pipes -> audio 1". Usage: scripts/includes.sh [FOLDER], FOLDER limiting it to the includes
# made in that folder.
set -euo pipefail
cd "$(dirname "$0")/../usb-driver"
{ grep -rHo --include='*.h' --include='*.cpp' '^#include "usb-driver/[a-z_]*/' "${1:-.}" || true; } |
    sed -E 's|^(\./)?([^/]+)/[^:]*:#include "usb-driver/([^/]+)/|\2 \3|' |
    awk '$1 != $2' | sort | uniq -c | awk '{ print $2 " -> " $3 " " $1 }'
