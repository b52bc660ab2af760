import { describe, expect, it } from "vitest";
import { format_name } from "../../src/naming/rules";
import { type Suggestion, suggest } from "../../src/naming/suggestions";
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
