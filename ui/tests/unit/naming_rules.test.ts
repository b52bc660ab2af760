import { describe, expect, it } from "vitest";
import {
    _tag,
    clean,
    fit_name,
    format_name,
    glue_brackets,
    type NameParts,
    parse,
    resolve,
    split_ext,
    UNTITLED_TRACK,
} from "../../src/naming/rules";
import { matches_letter, simple_lower } from "../../src/naming/unicode";
import { cases } from "./cases";

// Names in test titles: escapes for what would not show.
const show = (s: string) => JSON.stringify(s);

describe("parse (shared cases)", () => {
    it.each(cases.parse.map((c) => [show(c.name), c] as const))("%s", (_, c) => {
        expect(parse(c.name)).toEqual({ ext: c.ext, artist: c.artist, title: c.title, tags: c.tags });
    });
});

describe("no revision (shared cases)", () => {
    it.each(cases.noRevision.map((c) => [show(c.name), c] as const))("%s", (_, c) => {
        const p = parse(c.name);
        expect([p.title, p.tags]).toEqual([c.title, []]);
    });
});

describe("output name (shared cases)", () => {
    it.each(cases.output.map((c) => [show(c.name), c] as const))("%s", (_, c) => {
        expect(format_name(resolve(c.name))).toBe(c.output);
    });
});

describe("output name with container tags (shared cases)", () => {
    it.each(cases.tags.map((c) => [show(c.name) + " " + (c.note ?? ""), c] as const))("%s", (_, c) => {
        const parts = resolve(c.name, c.tags);
        expect(format_name(parts)).toBe(c.output);
        expect([parts.artistMissing, parts.titleMissing]).toEqual([c.artistMissing, c.titleMissing]);
    });
});

describe("names fit their folder (shared cases)", () => {
    it.each(cases.fit.map((c) => [c.note, c] as const))("%s", (_, c) => {
        const parts: NameParts = { ext: "wav", titleMissing: false, ...c.parts };
        expect(fit_name(parts, c.maxBytes)).toBe(c.fitted);
    });
});

describe("code points, not UTF-16 units", () => {
    // A character outside the BMP is one character: five of them still make an extension, and
    // positions after it are not shifted by a unit.
    it.each([
        ["a.\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}", ["a", "\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}"]],
        ["a.\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}x", ["a.\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}\u{1D11E}x", ""]],
    ] as const)("split_ext %s", (name, expected) => {
        expect(split_ext(name)).toEqual(expected);
    });

    it("keeps characters outside the BMP whole around a revision", () => {
        expect(parse("\u{1F3B8} - Riff mix2 \u{1F525}.wav")).toEqual({
            ext: "wav",
            artist: "\u{1F3B8}",
            title: "Riff \u{1F525}",
            tags: ["mix2"],
        });
    });

    it("treats a letter outside the BMP as a word character for the remix rule", () => {
        // U+1D400 MATHEMATICAL BOLD CAPITAL A (Lu) glued before "remix" prevents the rewrite.
        expect(parse("\u{1D400}remixmix2.wav").title).toBe("\u{1D400}remixmix2");
        // U+1F3B5 (a symbol) does not.
        expect(parse("\u{1F3B5}remixmix2.wav")).toMatchObject({ title: "\u{1F3B5}(remix)", tags: ["mix2"] });
    });
});

describe("the case rule", () => {
    it.each([
        ["İ matches i (one character, simple mapping)", "Song M\u0130X2.wav", ["mix2"]],
        ["dotless ı matches i", "Song m\u0131x2.wav", ["mix2"]],
        ["long ſ matches s", "Song maſter3.wav", ["master3"]],
        ["Cyrillic capitals", "Song ДЕМО4 МИКС5 МАСТЕР6.wav", ["demo4", "mix5", "master6"]],
        ["the Kelvin sign is no letter of any word", "Song \u212Aix2.wav", []],
        ["no accent removal", "Song m\u00EEx2.wav", []],
        ["no full case folding (ß is not ss)", "Song ma\u00DFter2.wav", []],
        ["a combining dot after i is an extra character", "Song mi\u0307x2.wav", []],
    ])("%s", (_, name, tags) => {
        expect(parse(name).tags).toEqual(tags);
    });

    it("maps one code point to one code point", () => {
        expect(simple_lower(0x130)).toBe(0x69); // full lower-casing gives i + U+0307
        expect(simple_lower(0x3a3)).toBe(0x3c3); // Σ -> σ, never the final ς
        expect(simple_lower(0x1e9e)).toBe(0xdf); // ẞ -> ß
        expect(simple_lower(0x10400)).toBe(0x10428); // Deseret, outside the BMP
        expect(simple_lower(0xdcff)).toBe(0xdcff); // an undecodable byte has no case
    });

    it("finds exactly the characters that match the letters of the words", () => {
        // Besides each letter's own capital, only İ, ı (both i) and ſ (s) match a letter of a word; the
        // Kelvin sign matches k, which no word has. Checked over the whole code space.
        const letters = [...new Set([..."demomixmxmastermstrдемомиксмастер"])].map((c) => c.codePointAt(0)!);
        const found: string[] = [];
        const expected: string[] = ["U+130->i", "U+131->i", "U+17f->s"];
        for (const l of letters) expected.push(`U+${(l - 0x20).toString(16)}->${String.fromCodePoint(l)}`);
        for (let c = 0; c <= 0x10ffff; ++c) {
            for (const l of letters) {
                if (c !== l && matches_letter(c, l)) found.push(`U+${c.toString(16)}->${String.fromCodePoint(l)}`);
            }
        }
        expect(found.sort()).toEqual(expected.sort());
    });
});

describe("white space and undecodable bytes", () => {
    const WS = [
        0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
    ];

    it("the set has 29 characters, each of which separates artist and title", () => {
        expect(WS).toHaveLength(29);
        for (const c of WS) {
            const ws = String.fromCodePoint(c);
            // Controls among them become "-" in cleaning, but the split happens first.
            expect(parse(`A${ws}-${ws}B.wav`), `U+${c.toString(16)}`).toMatchObject({ artist: "A", title: "B" });
        }
    });

    it.each([
        ["zero-width space", "\u200b"],
        ["word joiner", "\u2060"],
        ["byte order mark", "\ufeff"],
        ["an undecodable byte", "\udca0"],
    ])("%s is not white space", (_, ch) => {
        expect(parse(`A${ch}-${ch}B.wav`)).toMatchObject({ artist: "", title: `A${ch}-${ch}B` });
    });

    it("keeps undecodable bytes as they are, in every field", () => {
        const name = "\udcc3 - T\udce9 mix2.W\udcc9V";
        expect(resolve(name)).toEqual({
            ext: "w\udcc9v",
            artist: "\udcc3",
            title: "T\udce9",
            artistMissing: false,
            titleMissing: false,
            tags: ["mix2"],
        });
    });
});

describe("clean, glue_brackets and split_ext", () => {
    it.each([
        ["a//b", "a--b"],
        ['A:B*C?D"E<F>G|H\\I', "A-B-C-D-E-F-G-H-I"],
        ["a\tb\nc\u001cd", "a-b-c-d"], // controls become "-" before white space is merged
        ["a \u00a0\u3000 b", "a b"],
        [" ,_-–—x y—–-_, ", "x y"],
        ["", ""],
        ["(a).[b]", "(a).[b]"],
    ])("clean %j", (input, expected) => {
        expect(clean(input)).toBe(expected);
    });

    it.each([
        ["(a) (b) [c]", "(a)(b)[c]"],
        ["(a)\u00a0\u2003(b)", "(a)(b)"],
        ["a (b)", "a (b)"],
        ["(a) b (c)", "(a) b (c)"],
    ])("glue_brackets %j", (input, expected) => {
        expect(glue_brackets(input)).toBe(expected);
    });

    it.each([
        [".FLAC", ["", "flac"]],
        [".hidden", [".hidden", ""]],
        [".wav.", [".wav", ""]],
        ["x.A B C", ["x", "a b c"]],
        ["x.ABCDEF", ["x.ABCDEF", ""]],
        ["x.\u0130", ["x", "i\u0307"]], // the extension is lower-cased in full
        ["x.\u03a3A\u03a3", ["x", "\u03c3a\u03c2"]], // with the final sigma
    ] as const)("split_ext %j", (name, expected) => {
        expect(split_ext(name)).toEqual(expected);
    });
});

describe("_tag and resolve", () => {
    it("returns the first non-blank value, cleaned, even when cleaning empties it", () => {
        expect(_tag([["artist", "--"], ["album_artist", "Band"]], "artist", "album_artist")).toBe("");
        expect(_tag([["artist", "\u2003\t"], ["album_artist", "Band"]], "artist", "album_artist")).toBe("Band");
        expect(_tag(null, "artist")).toBe("");
        expect(_tag([["ARTİST", "x"]], "artist")).toBe(""); // full lower-casing makes İ two characters
    });

    it("never parses a tag value", () => {
        const parts = resolve(".wav", [["title", "Song mix2 - Live (a) (b)"]]);
        expect(parts).toMatchObject({ title: "Song mix2 - Live (a) (b)", tags: [], titleMissing: false });
    });
});

describe("format_name", () => {
    const parts = (over: Partial<NameParts>): NameParts => ({
        ext: "wav",
        artist: "",
        title: "T",
        artistMissing: true,
        titleMissing: false,
        tags: [],
        ...over,
    });

    it.each([
        ["a title from a tag keeps the space between its brackets", parts({ title: "Song (Live) (Edit)", tags: ["demo1"] }), "Song (Live) (Edit)(demo1)"],
        ["a title ending in ] takes the block directly", parts({ title: "Song [Edit]", tags: ["mix2"] }), "Song [Edit](mix2)"],
        ["only the last character counts", parts({ title: "Song (Live) x", tags: ["mix2"] }), "Song (Live) x (mix2)"],
        ["labels joined by em dashes", parts({ title: "T", tags: ["demo1", "mix2", "master3"] }), "T (demo1\u2014mix2\u2014master3)"],
        ["the artist and an em dash without spaces", parts({ artist: "A", artistMissing: false }), "A\u2014T"],
        ["artistMissing decides, not the artist text", parts({ artist: "A", artistMissing: true }), "T"],
        ["the placeholder stands for a missing title", parts({ title: UNTITLED_TRACK, titleMissing: true, tags: ["mix1"] }), "Untitled track (mix1)"],
    ])("%s", (_, p, expected) => {
        expect(format_name(p)).toBe(expected);
    });
});
