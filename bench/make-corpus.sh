#!/usr/bin/env bash
# Builds the benchmark corpus: about 240 MB of real files of the kinds a
# general-purpose block codec meets (prose, a word list, a source tar, x86-64
# code, XML, an SQLite database, fonts, message catalogues, already-compressed
# images), taken from Debian packages pinned by name and version so that every
# run yields the same bytes. bench/corpus.sha256 records those bytes and is
# checked at the end; a mismatch fails the script.
#
# Usage: bench/make-corpus.sh [OUTPUT_DIR]   (default build/corpus)
# Needs: apt-get, dpkg-deb, gzip, sha256sum (a Debian machine) and libreadline8,
# which the pinned sqlite3 links (bench/install-peers.sh installs it). Runs as
# root or as any user that may run `apt-get download`.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-build/corpus}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if (cd "$out" && sha256sum --quiet -c "$here/corpus.sha256" >/dev/null 2>&1); then
  echo "corpus in $out is complete and verified"
  exit 0
fi

packages=(
  jargon-text=4.4.7-4.1
  wordnet-base=1:3.0-37
  wamerican-insane=2020.12.07-2
  python3-sympy=1.11.1-1
  g++-12=12.2.0-14+deb12u1
  unicode-cldr-core=41-0.1
  sqlite3=3.40.1-2+deb12u2
  libsqlite3-0=3.40.1-2+deb12u2
  fonts-freefont-ttf=20120503-10
  fonts-dejavu-extra=2.37-6
  gcc-12-locales=12.2.0-14+deb12u1
  gnome-backgrounds=43.1-1
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The package lists may not know a pinned version until they are refreshed.
if ! apt-cache show "${packages[@]}" >/dev/null 2>&1; then
  apt-get update -qq
fi
apt-get download -qq -o APT::Sandbox::User=root "${packages[@]}"

# deb NAME: the downloaded archive of package NAME.
deb() { local f=("$work/$1"_*.deb); echo "${f[0]}"; }
# unpack NAME: the package's files under $work/NAME.
unpack() { dpkg-deb -x "$(deb "$1")" "$work/$1"; }
# as_tar NAME OUT: the package's own file tree, as the tar it ships.
as_tar() { dpkg-deb --fsys-tarfile "$(deb "$1")" >"$out/$2"; }

# Prose: the Jargon File.
unpack jargon-text
gzip -dc jargon-text/usr/share/doc/jargon-text/jargon.txt.gz >"$out/jargon.txt"

# Structured English text: WordNet's noun synsets with their glosses.
unpack wordnet-base
cp wordnet-base/usr/share/wordnet/data.noun "$out/wordnet-data.noun"

# A dictionary: one word a line, sorted.
unpack wamerican-insane
cp wamerican-insane/usr/share/dict/american-english-insane "$out/american-english-insane"

# A source tar: a pure-Python library.
as_tar python3-sympy python3-sympy.tar

# x86-64 code: the C++ compiler proper.
unpack g++-12
cp g++-12/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus "$out/cc1plus"

# XML: every locale of the Unicode locale data, one document after another.
unpack unicode-cldr-core
find unicode-cldr-core/usr/share/unicode/cldr/common/main -name '*.xml' -print0 |
  sort -z | xargs -0 cat >"$out/cldr-main.xml"

# An SQLite database, built by the pinned sqlite3 from the word list and the
# synsets above, so its pages are the same on every run.
unpack sqlite3
unpack libsqlite3-0
{
  echo "PRAGMA page_size=4096;"
  echo "BEGIN;"
  echo "CREATE TABLE words(id INTEGER PRIMARY KEY, word TEXT NOT NULL, length INTEGER NOT NULL);"
  sed "s/'/''/g; s/.*/INSERT INTO words(word, length) VALUES('&', length('&'));/" \
    "$out/american-english-insane"
  echo "CREATE INDEX words_by_word ON words(word);"
  echo "CREATE TABLE synsets(offset INTEGER PRIMARY KEY, lexfile INTEGER, lemma TEXT, gloss TEXT);"
  grep -v '^  ' "$out/wordnet-data.noun" | sed "s/'/''/g" |
    sed -n "s/^\([0-9]*\) \([0-9]*\) n [0-9a-f]* \([^ ]*\) .*| \(.*\)$/INSERT INTO synsets VALUES(\1, \2, '\3', '\4');/p"
  echo "CREATE INDEX synsets_by_lemma ON synsets(lemma);"
  echo "COMMIT;"
} >words.sql
LD_LIBRARY_PATH="$work/libsqlite3-0/usr/lib/x86_64-linux-gnu" \
  "$work/sqlite3/usr/bin/sqlite3" -bail words.sqlite <words.sql
mv words.sqlite "$out/words.sqlite"

# Fonts: two TrueType families.
as_tar fonts-freefont-ttf fonts-freefont-ttf.tar
as_tar fonts-dejavu-extra fonts-dejavu-extra.tar

# Translations: the compiler's message catalogues.
as_tar gcc-12-locales gcc-12-locales.tar

# Already-compressed images: desktop backgrounds (WebP, JPEG, PNG).
as_tar gnome-backgrounds gnome-backgrounds.tar

cd "$out"
if [ "${BLOCKPACK_CORPUS_RECORD:-}" = 1 ]; then
  # Set by whoever changes the package list, to record the new bytes.
  sha256sum -- * >"$here/corpus.sha256"
fi
sha256sum --quiet -c "$here/corpus.sha256"
echo "corpus in $out: $(ls | wc -l) files, $(cat -- * | wc -c) bytes, verified"
