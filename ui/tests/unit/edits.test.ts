// The user's own names: cleaned as the program cleans them, labels read from one field, the next revision,
// and what of a draft is an edit at all.
import { describe, expect, it } from "vitest";
import { clean_edit, edit_of, edited_parts, next_revision, parse_labels, with_first } from "../../src/edits/edits";
import { resolve } from "../../src/naming/rules";
import { cases } from "./cases";

// The table the program's own test of its cleaning reads too.
describe("clean_edit", () => {
    it("has cases", () => expect(cases.edit.length).toBeGreaterThan(0));
    it.each(cases.edit.map((c) => [JSON.stringify(c.typed), c] as const))("%s", (_, c) => {
        expect(clean_edit(c.typed)).toBe(c.cleaned);
    });
});

describe("parse_labels", () => {
    it.each([
        ["demo1\u2014mix2", ["demo1", "mix2"]],
        ["demo1, mix 2", ["demo1", "mix2"]],
        ["  master3  ", ["master3"]],
        ["mix2 3", ["mix2", "3"]],
        ["", []],
    ])("%j", (typed, labels) => {
        expect(parse_labels(typed)).toEqual(labels);
    });
});

describe("next_revision", () => {
    it.each([
        [["mix2"], ["mix3"]],
        [["demo1", "mix2"], ["demo1", "mix3"]],
        [["mix09"], ["mix10"]],
        [["master99"], ["master100"]],
        [["mix04"], ["mix05"]],
        [["take99999999999999999999"], ["take100000000000000000000"]],
        [[], null],
        [["final"], null],
    ])("%j", (labels, next) => {
        expect(next_revision(labels)).toEqual(next);
    });

    it("starts a kind at 1 after the labels there are", () => {
        expect(with_first([], "mix")).toEqual(["mix1"]);
        expect(with_first(["final"], "master")).toEqual(["final", "master1"]);
    });
});

describe("edit_of", () => {
    const parts = resolve("Paper Moon - MASTER mix2.m4a");

    it("is nothing where the fields say what the rules say", () => {
        expect(edit_of(parts, { artist: "Paper Moon", title: "MASTER", labels: "mix2" })).toBeNull();
        expect(edit_of(parts, { artist: "", title: " ", labels: "mix 2" })).toBeNull();
    });

    it("keeps what differs, cleaned, and an empty label field is no labels", () => {
        const edit = edit_of(parts, { artist: "Nightjar", title: "Paper Moon", labels: "" });
        expect(edit).toEqual({ artist: "Nightjar", title: "Paper Moon", labels: [] });
        expect(edited_parts(parts, edit)).toMatchObject({ artist: "Nightjar", title: "Paper Moon", tags: [] });
        const untitled = resolve("DEMO1.wav");
        // The rules found no title: the placeholder typed is a title of its own, not "as the rules say".
        expect(edit_of(untitled, { artist: "", title: "Untitled track", labels: "demo1" })).toEqual({
            artist: "",
            title: "Untitled track",
            labels: null,
        });
        expect(edit_of(untitled, { artist: "", title: "", labels: "demo1" })).toBeNull();
        expect(edited_parts(untitled, edit_of(untitled, { artist: "", title: "Intro", labels: "demo1" }))).toMatchObject({
            title: "Intro",
            titleMissing: false,
            artistMissing: true,
        });
    });
});
