# Sourced by the listing benchmarks: mixed_folder DIR makes DIR a 2,000-file mixed folder (WAV, FLAC, MP3,
# M4A and Ogg, 400 each, 3 s, tagged), cheaply: one file per format by ffmpeg, the others copies of it.
mixed_folder() {
  local dir=$1 one ext i
  one=$(mktemp -d)
  mkdir -p "$dir"
  for ext in wav flac mp3 m4a ogg; do
    ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=330:duration=3" \
      -metadata "artist=The Band" -metadata "title=Hollow Road ($ext)" -metadata album=Demos "$one/song.$ext"
    for i in $(seq -w 1 400); do cp "$one/song.$ext" "$dir/$i - Song mix$((10#$i % 7)).$ext"; done
  done
  rm -rf "$one"
}
