#!/usr/bin/env bash
# Draws the word mark (dist/logo-texte.png) and the application icons (icons/) from scratch.
# The results are committed; run this again only to change the artwork.
#   needs: imagemagick (convert), icnsutils (png2icns), fonts-dejavu-core
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

navy='#02234E'
gold_top='#F2C778'
gold_bottom='#A66E26'
tile='#F5F5F7'
font=DejaVu-Sans-Bold

# ---- word mark: one colour, the shape lives in the alpha channel only -------------------
# The start-up screen uses it as a mask, so every pixel keeps the navy colour and only the
# opacity varies (no dark fringe where the page recolours it).
convert -size 560x118 "xc:$navy" \
  \( -size 560x118 xc:black -fill white -font "$font" -pointsize 116 -kerning -2 \
     -gravity center -annotate +0+3 'Velnaris' \) \
  -alpha off -compose CopyOpacity -composite -strip "PNG32:$root/dist/logo-texte.png"

# ---- icon mark, drawn once at 1024 px -----------------------------------------------------
# The same figure as the start-up screen's symbol (view box 51 26 257 308): two bars and a
# gold V between them, scaled by 1.8 and centred on a light rounded tile.
s=1.8
ox=$(awk -v s=$s 'BEGIN { printf "%.3f", 512 - (51 + 257 / 2) * s }')
oy=$(awk -v s=$s 'BEGIN { printf "%.3f", 512 - (26 + 308 / 2) * s }')
pt() { awk -v s=$s -v ox="$ox" -v oy="$oy" -v x="$1" -v y="$2" 'BEGIN { printf "%.2f,%.2f", ox + x * s, oy + y * s }'; }
bar() { echo "roundrectangle $(pt "$1" 26) $(pt "$2" 334) 18,18"; }
vee="polygon $(pt 121 26) $(pt 165 26) $(pt 179.5 262) $(pt 194 26) $(pt 238 26) $(pt 201 334) $(pt 158 334)"

convert -size 1024x1024 xc:none -fill "$tile" -draw 'roundrectangle 64,64 960,960 190,190' "$work/tile.png"
convert -size 1024x1024 xc:none -fill "$navy" -draw "$(bar 51 105)" -draw "$(bar 254 308)" "$work/bars.png"
convert -size 1024x1024 "gradient:$gold_top-$gold_bottom" \
  \( -size 1024x1024 xc:black -fill white -draw "$vee" \) \
  -alpha off -compose CopyOpacity -composite "$work/vee.png"
convert "$work/tile.png" "$work/bars.png" -composite "$work/vee.png" -composite "$work/master.png"

icon() { convert "$work/master.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
icon 32 "$root/icons/32x32.png"
icon 128 "$root/icons/128x128.png"
icon 256 "$root/icons/128x128@2x.png"
icon 512 "$root/icons/icon.png"

for size in 16 24 32 48 64 256; do icon "$size" "$work/ico-$size.png"; done
convert "$work"/ico-{16,24,32,48,64,256}.png "$root/icons/icon.ico"

for size in 16 32 48 128 256 512; do icon "$size" "$work/icns-$size.png"; done
png2icns "$root/icons/icon.icns" "$work"/icns-{16,32,48,128,256,512}.png >/dev/null
