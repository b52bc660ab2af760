// The suggestion cases and the naming corpus shared with the program's own tests
// (tests/data/suggestion_cases.json and tests/data/naming_corpus.json at the repo root), as listings.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { resolve } from "../../src/naming/rules";
import type { SuggestionRow } from "../../src/naming/suggestions";

const data = (name: string) =>
    JSON.parse(readFileSync(fileURLToPath(new URL(`../../../tests/data/${name}`, import.meta.url)), "utf8"));

type Pairs = [string, string][] | null;

interface CaseRow {
    name: string;
    folder?: string;
    tags?: Pairs;
    repeat?: number;
    suggest: { name: string; reasons: [string, string][] } | null;
}

export interface Expected {
    name: string;
    reasons: [string, string][];
}

export interface Case {
    note: string;
    keepDates: boolean;
    rows: SuggestionRow[];
    expected: (Expected | null)[];
}

const with_number = (s: string, n: number) => s.replaceAll("{n}", String(n));

function row_of(name: string, folder: string, tags: Pairs | undefined): SuggestionRow {
    return { name, folder, tags: tags ?? null, parts: resolve(name, tags ?? null) };
}

export function suggestion_cases(): Case[] {
    const doc = data("suggestion_cases.json") as {
        cases: { note: string; folder?: string; options?: { keepDates?: boolean }; rows: CaseRow[] }[];
    };
    return doc.cases.map((c) => {
        const k: Case = { note: c.note, keepDates: c.options?.keepDates ?? false, rows: [], expected: [] };
        for (const r of c.rows) {
            for (let n = 1; n <= (r.repeat ?? 1); ++n) {
                k.rows.push(row_of(with_number(r.name, n), r.folder ?? c.folder ?? "/music", r.tags));
                k.expected.push(r.suggest && { name: with_number(r.suggest.name, n), reasons: r.suggest.reasons });
            }
        }
        return k;
    });
}

export interface CorpusRow {
    row: SuggestionRow;
    right: string;
}

export function corpus_rows(): CorpusRow[] {
    const doc = data("naming_corpus.json") as {
        folders: { folder: string; files: { name: string; tags: Pairs; right: string }[] }[];
    };
    return doc.folders.flatMap((f) => f.files.map((x) => ({ row: row_of(x.name, f.folder, x.tags), right: x.right })));
}
