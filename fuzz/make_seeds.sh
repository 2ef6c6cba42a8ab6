#!/bin/sh
# make_seeds.sh TARGET WORK DIR...: fills WORK/seeds with starting inputs for TARGET from the
# documents in each DIR that exists (XML and JSON files), and makes WORK/corpus.
# Reading targets take their settings from the first two bytes, so documents get two zero bytes
# (the default settings) in front, but the scanner's target takes them as they are; the key-path
# target takes a path and a line feed in front; the decompression target takes each document
# compressed, behind a byte for its piece size.
set -eu
target=$1 work=$2
shift 2
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus"
n=0
for dir in "$@"; do
  [ -d "$dir" ] || continue
  for file in $(find "$dir" -maxdepth 2 -type f -size -300k \( -name '*.xml' -o -name '*.json' -o -name '*.gpx' \
      -o -name '*.kml' -o -name '*.svg' \) | sort); do
    n=$((n + 1))
    case $target in
      fuzz_key_path) { printf 'channel.item.title\n'; cat "$file"; } > "$work/seeds/$n" ;;
      fuzz_decompress)
        # Each file compressed by each format's tool that is installed, behind the piece size.
        for tool in gzip bzip2 xz zstd; do
          command -v "$tool" > /dev/null || continue
          { printf '\007'; "$tool" -c < "$file"; } > "$work/seeds/$n.$tool"
        done
        ;;
      fuzz_scanner) cat "$file" > "$work/seeds/$n" ;;
      fuzz_json*) case $file in *.json) cat "$file" > "$work/seeds/$n" ;; esac ;;
      *) { printf '\000\000'; cat "$file"; } > "$work/seeds/$n" ;;
    esac
  done
done
case $target in
  fuzz_scanner)
    # Internal subsets the scanner reads, beside the few documents that have one: comments and
    # instructions among entity declarations of every form, and references to them.
    printf '%s' '<?xml version="1.0"?>
<!DOCTYPE r SYSTEM "r.dtd" [
<!-- c --><?p d?>
<!ENTITY e "<b>&amp;&e;&#38;#60;</b>"><!ENTITY f '"'"'it"s'"'"'>
<!ENTITY % p PUBLIC "-//p//EN" "p.ent"><!ENTITY % q "&#x41;">
<!ENTITY u SYSTEM "u.gif" NDATA gif>
]>
<r a="&lt;">&#65;&amp;</r>' > "$work/seeds/s1"
    printf '%s' '<!DOCTYPE r[<!ENTITY e "x">]><r>&e;</r>' > "$work/seeds/s2"
    printf '%s' '<!DOCTYPE r [ ]><!--after--><r/>' > "$work/seeds/s3"
    # Entities read in place of their references: markup, one within another, character
    # references that make markup and carriage returns, an external one skipped.
    printf '%s' '<!DOCTYPE r SYSTEM "r.dtd" [<!ENTITY d "D &g;/&g;"><!ENTITY g "<i a='"'"'&#13;&#10;'"'"'>G&h;</i>">
<!ENTITY h "H&#13;&#10;<![CDATA[&#13;]]>"><!ENTITY c "&#60;b>&#38;amp;&#60;/b>"><!ENTITY x SYSTEM "x.ent">]>
<r>&d;<s>&c;&x;</s>&h;</r>' > "$work/seeds/s4"
    # Attribute-list declarations: defaults, tokenized types whose spaces collapse, enumerations.
    printf '%s' '<!DOCTYPE r [<!ENTITY e " e  1 "><!ATTLIST r a CDATA "d" t NMTOKENS " x  y " n (p|q) #IMPLIED>
<!ATTLIST s i ID #REQUIRED k NOTATION (m) #IMPLIED f CDATA #FIXED "&e;" t NMTOKEN "&e;">]>
<r n=" q "><s i=" s1 "/><s t="a" f="given"/></r>' > "$work/seeds/s5"
    # Element and notation declarations: content models of every form.
    printf '%s' '<!DOCTYPE r [<!ELEMENT r (#PCDATA|s|t)*><!ELEMENT s EMPTY><!ELEMENT t ANY>
<!ELEMENT u (a,(b|c)*,d?)+><!ELEMENT v (#PCDATA)><!NOTATION n PUBLIC "-//n"><!NOTATION m SYSTEM "m">
<!ATTLIST s k NOTATION (n|m) "n">]><r>x<s/><t><s/></t></r>' > "$work/seeds/s6"
    ;;
  fuzz_json*)
    # A few shapes of JSON beside the files: nesting, escapes, numbers at their limits, null.
    printf '%s' '{"__name":"r","_a":"1","item":["x",{"__text":"y"}],"n":null}' > "$work/seeds/j1"
    printf '%s' '["\u0000\ud83d\ude00\udc00",-0.0,1e308,9223372036854775808,-9223372036854775808]' \
      > "$work/seeds/j2"
    printf '%s' '{"a":{"a":{"a":[[[{"":true,"f":false}]]]}}}' > "$work/seeds/j3"
    # Records in an array, for the reads in pieces (102 bytes, so this one is read so too):
    # commas between containers, one inside a string, inner arrays, more members after the array.
    printf '%s' '{"r":[{"a":1,"a":null},[{"b":[2]},{}],{"c":"},{"},
 {"d":"\udc00"} , [[],{}],{"e":1e-9}],"z":[{},{}]} ' > "$work/seeds/j4"
    ;;
esac
echo "$n seed documents for $target"
