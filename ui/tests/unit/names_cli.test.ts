// ui/names, seen from outside, and compared with the program's velmora-cli on the same lines.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { case_rule_lines, class_lines, random_lines, shared_case_lines } from "./generate";

const NAMES = fileURLToPath(new URL("../../names", import.meta.url));
const DEFAULT_CLI = fileURLToPath(new URL("../../../build/tools/velmora-cli", import.meta.url));
// ./test names the program's tool explicitly, so there it is never skipped; run alone, the comparison
// runs when the tool has been built.
const CLI = process.env.VELMORA_CLI ?? (existsSync(DEFAULT_CLI) ? DEFAULT_CLI : null);
const SEED = Number(process.env.VELMORA_SEED ?? 20240611);

function run(cmd: string, args: string[], input: string | Buffer) {
    const r = spawnSync(cmd, args, { input, maxBuffer: 1 << 30 });
    if (r.error) throw r.error;
    return { status: r.status, out: r.stdout.toString("utf8"), err: r.stderr.toString("utf8") };
}

const names = (input: string | Buffer) => run(NAMES, ["--jsonl"], input);

describe("ui/names --jsonl", () => {
    it("answers each line in the program's format", () => {
        const r = names(
            [
                '{"file": "Title.wav", "tags": [["Artist", "First"], ["ARTIST", "Second"]]}',
                "",
                " \t",
                '{"file": ".wav", "tags": null}',
                '{"file": "X\\udcff - Y.wav"}',
                '{"file": "Артист — Песня (микс2).wav"}\r',
                '{"file": "a\\u0001b.wav"}', // no trailing line break on the last line
            ].join("\n"),
        );
        expect(r.err).toBe("");
        expect(r.status).toBe(0);
        expect(r.out).toBe(
            '{"parts": {"ext": "wav", "artist": "Second", "title": "Title", "artistMissing": false, "titleMissing": false, "tags": []}, "name": "Second—Title"}\n' +
                '{"parts": {"ext": "wav", "artist": "", "title": "Untitled track", "artistMissing": true, "titleMissing": true, "tags": []}, "name": "Untitled track"}\n' +
                '{"parts": {"ext": "wav", "artist": "X\\udcff", "title": "Y", "artistMissing": false, "titleMissing": false, "tags": []}, "name": "X\\udcff—Y"}\n' +
                '{"parts": {"ext": "wav", "artist": "Артист", "title": "Песня", "artistMissing": false, "titleMissing": false, "tags": ["mix2"]}, "name": "Артист—Песня (mix2)"}\n' +
                '{"parts": {"ext": "wav", "artist": "", "title": "a-b", "artistMissing": true, "titleMissing": false, "tags": []}, "name": "a-b"}\n',
        );
    });

    it("reads bytes: raw invalid bytes and escapes that spell UTF-8 stand for themselves", () => {
        const input = Buffer.concat([
            Buffer.from('{"file": "A'),
            Buffer.from([0xff]),
            Buffer.from(' - B.wav"}\n{"file": "\\udcc3\\udca9 - \\udce2.wav"}\n'),
        ]);
        const r = names(input);
        expect(r.status).toBe(0);
        const parts = r.out.trim().split("\n").map((l) => JSON.parse(l).parts);
        expect(parts.map((p) => [p.artist, p.title])).toEqual([
            ["A\udcff", "B"],
            ["é", "\udce2"],
        ]);
    });

    it.each([
        ["a value of the wrong type", '{"file": 3}', 'ui/names: line 2: "file" must be a string'],
        ["not an object", "[1]", "ui/names: line 2: expected an object"],
        ["tags not a list", '{"file": "a", "tags": {}}', 'ui/names: line 2: "tags" must be a list of [key, value] pairs or null'],
        ["a tag not a pair", '{"file": "a", "tags": [["k"]]}', "ui/names: line 2: each tag must be a [key, value] pair of strings"],
        ["a lone surrogate that is no byte", '{"file": "\\ud800"}', "ui/names: line 2: lone surrogate in string"],
        ["broken JSON", '{"file": "a"', "ui/names: line 2: "],
    ])("stops at a bad line: %s", (_, bad, message) => {
        const r = names(`{"file": "a.wav"}\n${bad}\n{"file": "b.wav"}\n`);
        expect(r.status).toBe(2);
        expect(r.err.startsWith(message)).toBe(true);
        expect(r.err.split("\n")).toHaveLength(2); // one line
        expect(r.out.split("\n").filter(Boolean)).toHaveLength(1); // the answer before the bad line only
    });

    it("names files given as arguments", () => {
        const r = run(NAMES, ["Artist - Title (mix2).wav", "/music/DEMO1.wav"], "");
        expect([r.status, r.out]).toEqual([0, "Artist—Title (mix2).mp3\nUntitled track (demo1).mp3\n"]);
        expect(run(NAMES, [], "").status).toBe(2);
    });
});

describe.skipIf(CLI === null)("ui/names agrees with velmora-cli names", () => {
    // On a difference, the first line that differs with both answers.
    function compare(input: string) {
        const page = names(input);
        const program = run(CLI!, ["names", "--jsonl"], input);
        expect(page.err).toBe("");
        expect(program.err).toBe("");
        const a = page.out.split("\n");
        const b = program.out.split("\n");
        const lines = input.split("\n");
        const i = a.findIndex((l, k) => l !== b[k]);
        if (i >= 0 || a.length !== b.length) {
            const k = i >= 0 ? i : Math.min(a.length, b.length);
            // Shown in ASCII, so that a difference in an invisible character can be seen.
            const ascii = (s = "") => s.replace(/[^\x20-\x7e]/gu, (c) => `<U+${c.codePointAt(0)!.toString(16)}>`);
            expect({ input: ascii(lines[k]), page: ascii(a[k]) }).toEqual({ input: ascii(lines[k]), page: ascii(b[k]) });
        }
        expect([page.status, program.status]).toEqual([0, 0]);
        return a.length - 1;
    }

    it("on the shared cases", () => {
        expect(compare(shared_case_lines())).toBeGreaterThan(80);
    });

    it("on every cased character in the revision words", () => {
        expect(compare(case_rule_lines())).toBeGreaterThan(40_000);
    });

    it("on characters of every class where the rules test classes", () => {
        expect(compare(class_lines())).toBeGreaterThan(1_000);
    });

    it(`on random names and tags (seed ${SEED})`, () => {
        expect(compare(random_lines(SEED, 20_000))).toBe(20_000);
    });
});

if (CLI === null) console.warn("velmora-cli not built: the comparison with it was skipped (set VELMORA_CLI)");
