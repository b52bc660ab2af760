import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { format_name, resolve } from "../../src/naming/rules";
import { type Suggestion, type SuggestionRow, suggest } from "../../src/naming/suggestions";
import { corpus_rows, type Expected, suggestion_cases } from "./suggestion_cases";

const seen = (s: Suggestion | null): Expected | null =>
    s && { name: format_name(s.parts), reasons: s.reasons.map((r) => [r.code, r.text] as [string, string]) };

describe("suggestions (shared cases)", () => {
    it.each(suggestion_cases().map((c) => [c.note, c] as const))("%s", (_, c) => {
        const got = suggest(c.rows, { keepDates: c.keepDates }).map(seen);
        expect(got.map((g, i) => [c.rows[i].name, g])).toEqual(c.expected.map((e, i) => [c.rows[i].name, e]));
    });
});

describe("suggestions on the corpus of project folders", () => {
    const corpus = corpus_rows();
    const suggested = suggest(corpus.map((c) => c.row));

    it("bring nine rows in ten right and make none worse", () => {
        let before = 0, after = 0;
        const worse: string[] = [];
        corpus.forEach((c, i) => {
            const rules = format_name(c.row.parts);
            const accepted = suggested[i] ? format_name(suggested[i]!.parts) : rules;
            if (rules === c.right) ++before;
            if (accepted === c.right) ++after;
            if (rules === c.right && accepted !== rules) worse.push(c.row.name);
        });
        expect(corpus.length).toBeGreaterThanOrEqual(150);
        expect(worse).toEqual([]);
        expect(after).toBeGreaterThanOrEqual(0.9 * corpus.length);
        expect(before).toBeLessThan(after);
    });

    it("do not depend on the order of the rows", () => {
        const backward = suggest(corpus.map((c) => c.row).reverse()).reverse();
        expect(backward).toEqual(suggested);
    });
});

// The program's copy on the same listings (velmora-cli names --suggest --jsonl): the corpus, the corpus's
// names written other ways (lower case, capitals, underscores, run together, with notes), and each case of
// the table. Skipped only when the program is not built (./test always names it).
const DEFAULT_CLI = fileURLToPath(new URL("../../../build/tools/velmora-cli", import.meta.url));
const CLI = process.env.VELMORA_CLI ?? (existsSync(DEFAULT_CLI) ? DEFAULT_CLI : null);

function program(rows: SuggestionRow[], keepDates = false): (Expected | null)[] {
    const input = rows.map((r) => JSON.stringify({ file: r.name, folder: r.folder, tags: r.tags ?? null })).join("\n");
    const args = ["names", "--suggest", "--jsonl", ...(keepDates ? ["--keep-dates"] : [])];
    const r = spawnSync(CLI!, args, { input, maxBuffer: 1 << 28 });
    expect(r.stderr.toString()).toBe("");
    return r.stdout
        .toString("utf8")
        .trim()
        .split("\n")
        .map((line) => {
            const s = JSON.parse(line).suggestion;
            return s && { name: s.name, reasons: s.reasons.map((x: { code: string; text: string }) => [x.code, x.text]) };
        });
}

function written_otherwise(rows: SuggestionRow[]): SuggestionRow[] {
    const ways = [
        (s: string) => s.toLowerCase(),
        (s: string) => s.toUpperCase(),
        (s: string) => s.replaceAll(" ", "_"),
        (s: string) => s.replace(/ (\p{L})/gu, (_, c: string) => c.toUpperCase()),
        (s: string) => s.replace(/\.(\w+)$/, " 24bit 2026-03-01 final.$1"),
        (s: string) => s.replace(/(mix|demo|master) ?\d+/i, "$1"),
    ];
    return rows.flatMap((r, i) => {
        const name = ways[i % ways.length](r.name);
        return [r, { ...r, name, parts: resolve(name, r.tags) }];
    });
}

describe.skipIf(!CLI)("the program's copy gives the same suggestions", () => {
    it("on the corpus and its names written otherwise", () => {
        const rows = written_otherwise(corpus_rows().map((c) => c.row));
        expect(program(rows)).toEqual(suggest(rows).map(seen));
        expect(program(rows, true)).toEqual(suggest(rows, { keepDates: true }).map(seen));
    });
    it.each(suggestion_cases().map((c) => [c.note, c] as const))("%s", (_, c) => {
        expect(program(c.rows, c.keepDates)).toEqual(suggest(c.rows, { keepDates: c.keepDates }).map(seen));
    });
});
