#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer it may not use.
# The layers, lowest first: platform, common, codec and archive (side by
# side, neither including the other), commands, app. A layer includes only
# its own folder and the folders listed for it below.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]=""
  [common]="platform"
  [codec]="common platform"
  [archive]="common platform"
  [commands]="codec archive common platform"
  [app]="commands codec archive common platform"
)

status=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "$file: folder '$layer' is not a known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    target=${included%%/*}
    [ "$target" = "$layer" ] && continue
    case " ${allowed[$layer]} " in
      *" $target "*) ;;
      *)
        echo "$file: layer '$layer' may not include \"$included\"" >&2
        status=1
        ;;
    esac
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.h' -o -name '*.cc' | sort)

[ $status -eq 0 ] && echo "layers: every include goes downward"
exit $status
