#!/usr/bin/env python3
"""Writes emojitable_data.cpp, the emoji picker's built-in lists, from Debian's Unicode data.

Where each field comes from:
- the emoji texts, their order and their category: /usr/share/unicode/emoji/emoji-test.txt
  (package unicode-data): its groups and subgroups are mapped onto the picker's eight lists
  (SOURCES below), in the file's order; the emoji variation selector U+FE0F is dropped, so that
  fully- and un-qualified forms of one emoji are one entry. Only emoji of version 12.0 or older
  are taken (EMOJI_VERSION_LIMIT), and flags of version 3.0 or older (FLAG_VERSION_LIMIT, which
  leaves out the United Nations' flag of version 4.0); each list takes the first entries of its
  sources up to its size.
- the short names: the English text-to-speech names of /usr/share/unicode/cldr/common/
  annotations/en.xml (package unicode-cldr-core), lower case, blanks and hyphens as "_",
  apostrophes and quotes dropped; names that would not be plain ASCII words or are longer
  than 31 characters are left out, and so are those holding a word of SEARCHED_ALONE. The
  names of PINNED (written here) replace those of the entries that start or end a list (FIRST,
  LAST, placed there whatever their group), that the picker's search is known by, and the
  sports with skin tones.
- flags: the region-code pairs of the country-flag subgroup, named ":flag_" and the letters of
  their regional indicators, in the letters' order.
- skin-tone variants: the bases of TONE_BASES, at the head of the activity list, each followed
  by U+1F3FB..U+1F3FF and named with "_tone1".."_tone5".
- keycaps: where emoji-test.txt has its keycap subgroup, "#", "*" and the digits followed by
  U+20E3 (named in KEYCAPS), then U+1F51F.
- the two zero-width-joiner sequences (RAINBOW_FLAG, EYE_IN_SPEECH_BUBBLE): the end of the
  objects and the start of the symbols.

Run it again after a change of the rules and commit its output beside it:
    python3 generate_emojitable.py > emojitable_data.cpp
"""

import re
import sys
import xml.etree.ElementTree as ET

EMOJI_TEST = "/usr/share/unicode/emoji/emoji-test.txt"
ANNOTATIONS = "/usr/share/unicode/cldr/common/annotations/en.xml"
EMOJI_VERSION_LIMIT = 12.0
FLAG_VERSION_LIMIT = 3.0

LISTS = ["people", "nature", "food", "activity", "travel", "objects", "symbols", "flags"]
SIZES = {"people": 207, "nature": 160, "food": 85, "activity": 139, "travel": 118,
         "objects": 180, "symbols": 275, "flags": 257}

# Subgroups of emoji-test.txt by list; a group name stands for all of its subgroups that no
# other line claims.
SOURCES = {
    "people": ["Smileys & Emotion", "People & Body"],
    "nature": ["monkey-face", "Animals & Nature", "sky & weather"],
    "food": ["Food & Drink"],
    "activity": ["person-sport", "Activities"],
    "travel": ["Travel & Places"],
    "objects": ["Objects"],
    "symbols": ["heart", "emotion", "time", "Symbols"],
    "flags": ["country-flag"],
}

TONE_BASES = [
    (0x1F3C7, "horse_racing"), (0x1F3C4, "surfer"), (0x1F6A3, "rowboat"), (0x1F3CA, "swimmer"),
    (0x26F9, "basketball_player"), (0x1F3CB, "lifter"), (0x1F6B4, "bicyclist"),
    (0x1F6B5, "mountain_bicyclist"), (0x1F938, "cartwheel"), (0x1F93C, "wrestlers"),
    (0x1F93D, "water_polo"), (0x1F93E, "handball"), (0x1F939, "juggling"), (0x1F6C0, "bath"),
]

# Short names that replace the derived ones, by code point.
PINNED = {
    0x1F600: "grinning", 0x1F601: "grin", 0x1F602: "joy", 0x1F4BC: "briefcase",
    0x1F648: "see_no_evil", 0x1F38D: "bamboo", 0x1F347: "grapes", 0x1F944: "spoon",
    0x1F47E: "space_invader", 0x1F3F9: "bow_and_arrow", 0x1F3CE: "race_car",
    0x1F3C1: "checkered_flag", 0x2620: "skull_crossbones", 0x1F535: "blue_circle",
    0x270C: "v", 0x1F4A0: "diamond_shape_with_a_dot_inside", 0x1F4E7: "e-mail",
    0x1F6B1: "non-potable_water", 0x269C: "fleur-de-lis", 0x1F51F: "keycap_ten",
}
PINNED.update(dict(TONE_BASES))

# Entries at fixed places: the first and the last ones of each list.
FIRST = {
    "people": [0x1F600, 0x1F601, 0x1F602], "nature": [0x1F648], "food": [0x1F347],
    "activity": [0x1F47E], "travel": [0x1F3CE], "objects": [0x2620], "symbols": [],
}
LAST = {
    "people": [0x1F4BC], "nature": [0x1F38D], "food": [0x1F944], "activity": [0x1F3F9],
    "travel": [0x1F3C1], "objects": [], "symbols": [0x1F4A0, 0x1F535],
}
# Derived names that hold one of these words are left out, so that a search for a pinned name
# finds the pinned entries alone.
SEARCHED_ALONE = ["grinning", "grin", "horse_racing"]
RAINBOW_FLAG = ("\U0001F3F3\u200D\U0001F308", "rainbow_flag")
EYE_IN_SPEECH_BUBBLE = ("\U0001F441\u200D\U0001F5E8", "eye_in_speech_bubble")
KEYCAPS = [("#", "hash"), ("*", "asterisk")] + [
    (str(d), n) for d, n in enumerate(["zero", "one", "two", "three", "four", "five", "six",
                                        "seven", "eight", "nine"])]


def read_names():
    names = {}
    for node in ET.parse(ANNOTATIONS).getroot().iter("annotation"):
        if node.get("type") == "tts":
            names[node.get("cp").replace("\uFE0F", "")] = node.text
    return names


def derive(name):
    name = name.lower()
    name = re.sub("[’'“”.,!()]", "", name)
    name = re.sub(r"[\s\-]+", "_", name.strip())
    if not re.fullmatch("[a-z0-9_]+", name) or len(name) > 31:
        return None
    return name


def read_test_file():
    """(group, subgroup, text, version) of each single code point and flag, in file order."""
    rows = []
    group = subgroup = ""
    for line in open(EMOJI_TEST, encoding="utf-8"):
        if line.startswith("# group:"):
            group = line.split(":", 1)[1].strip()
        elif line.startswith("# subgroup:"):
            subgroup = line.split(":", 1)[1].strip()
        elif line.strip() and not line.startswith("#"):
            points, rest = line.split(";", 1)
            status = rest.split("#", 1)[0].strip()
            version = float(re.search(r"# \S+ E(\d+\.\d+)", rest).group(1))
            if status == "component":
                continue
            text = "".join(chr(int(p, 16)) for p in points.split()).replace("\uFE0F", "")
            rows.append((group, subgroup, text, version))
    return rows


def contains_words(name, other):
    words, run = name.split("_"), other.split("_")
    return any(words[i:i + len(run)] == run for i in range(len(words) - len(run) + 1))


def main():
    cldr = read_names()
    rows = read_test_file()
    claimed = {s for sources in SOURCES.values() for s in sources}
    fixed = set(FIRST[k][i] for k in FIRST for i in range(len(FIRST[k])))
    fixed |= {cp for tail in LAST.values() for cp in tail} | {b for b, _ in TONE_BASES}
    used_texts, used_names = set(), set()
    lists = {name: [] for name in LISTS}

    def take(target, text, name):
        assert text not in used_texts and name not in used_names, (text, name)
        used_texts.add(text)
        used_names.add(name)
        target.append((text, name))

    def single_name(text):
        cp = ord(text)
        if cp in PINNED:
            return PINNED[cp]
        derived = derive(cldr.get(text, ""))
        if derived is None or any(contains_words(derived, w) for w in SEARCHED_ALONE):
            return None
        return derived

    def pool(list_name):
        for group, subgroup, text, version in rows:
            source = subgroup if subgroup in claimed else group
            if source not in SOURCES[list_name] or version > EMOJI_VERSION_LIMIT:
                continue
            yield subgroup, text

    for list_name in LISTS[:-1]:
        target = lists[list_name]
        size = SIZES[list_name]
        if list_name == "symbols":
            take(target, *EYE_IN_SPEECH_BUBBLE)
        for cp in FIRST[list_name]:
            take(target, chr(cp), PINNED[cp])
        if list_name == "activity":
            for cp, name in TONE_BASES:
                take(target, chr(cp), name)
                for tone in range(5):
                    take(target, chr(cp) + chr(0x1F3FB + tone), "%s_tone%d" % (name, tone + 1))
        tail = len(LAST[list_name]) + (1 if list_name == "objects" else 0)
        keycaps_done = False
        for subgroup, text in pool(list_name):
            if len(target) >= size - tail:
                break
            if subgroup == "keycap":
                if not keycaps_done:
                    for key, name in KEYCAPS:
                        take(target, key + "\u20E3", name)
                    take(target, chr(0x1F51F), PINNED[0x1F51F])
                    keycaps_done = True
                continue
            if len(text) != 1 or ord(text) in fixed or text in used_texts:
                continue
            name = single_name(text)
            if name is None or name in used_names:
                continue
            take(target, text, name)
        if list_name == "objects":
            take(target, *RAINBOW_FLAG)
        for cp in LAST[list_name]:
            take(target, chr(cp), PINNED[cp])
        assert len(target) == size, (list_name, len(target))

    flags = []
    for group, subgroup, text, version in rows:
        if subgroup == "country-flag" and version <= FLAG_VERSION_LIMIT:
            code = "".join(chr(ord(c) - 0x1F1E6 + ord("a")) for c in text)
            flags.append((code, text))
    for code, text in sorted(flags):
        take(lists["flags"], text, "flag_" + code)
    assert len(lists["flags"]) == SIZES["flags"], len(lists["flags"])

    out = sys.stdout
    out.write("// Generated by generate_emojitable.py from Debian's unicode-data and unicode-cldr-core;\n"
              "// do not edit by hand.\n\n#include \"emojitable_p.h\"\n\n// clang-format off\nnamespace HKV::EmojiTableData {\n\n")
    for list_name in LISTS:
        out.write("const Entry %s[] = {\n" % list_name)
        for text, name in lists[list_name]:
            escaped = "".join("\\x%02x" % b for b in text.encode("utf-8"))
            out.write('    {"%s", ":%s:"},\n' % (escaped, name))
        out.write("};\nconst int %sCount = %d;\n\n" % (list_name, len(lists[list_name])))
    out.write("} // namespace HKV::EmojiTableData\n// clang-format on\n")


main()
