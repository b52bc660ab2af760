import { describe, expect, it } from "vitest";
import { join_words, size_text, summary_text, will_rename } from "../../src/words";

describe("size_text", () => {
    it.each([
        [0, "0 B"],
        [999, "999 B"],
        [1000, "1 kB"],
        [1234, "1.23 kB"],
        [48_213_504, "48.2 MB"],
        [100_000_000, "100 MB"],
        [999_600_000, "1 GB"],
        [1_050_000_000, "1.05 GB"],
        [NaN, ""],
    ])("%d bytes", (bytes, expected) => {
        expect(size_text(bytes)).toBe(expected);
    });
});

describe("will_rename: MP3 sources by their suffix", () => {
    it.each([
        ["a.mp3", true],
        ["Song.MP3", true],
        ["x.tar.mp3", true],
        [".mp3", false], // the dot comes first: no suffix, so it is converted
        ["a.mp3.", false],
        ["a.wav", false],
        ["mp3", false],
        ["a.mp3 ", false],
    ])("%s", (name, expected) => {
        expect(will_rename(name)).toBe(expected);
    });
});

describe("summary_text", () => {
    const where = "the MP3 folder";
    it.each([
        [{ count: 0, converted: 0, renamed: 0, failed: 0, where }, "Nothing to do."],
        [{ count: 1, converted: 1, renamed: 0, failed: 0, where }, "Done: 1 converted to MP3 in the MP3 folder."],
        [
            { count: 3, converted: 2, renamed: 1, failed: 0, where: "the original folders" },
            "All 3 files done: 2 converted to MP3 in the original folders and 1 renamed in place.",
        ],
        [
            { count: 3, converted: 1, renamed: 1, failed: 1, where },
            "3 files: 1 converted to MP3 in the MP3 folder, 1 renamed in place and 1 failed.",
        ],
        [{ count: 2, converted: 0, renamed: 0, failed: 2, where }, "2 files: 2 failed."],
        [{ count: 2, converted: 0, renamed: 0, failed: 0, where }, "2 files: nothing was converted or renamed."],
        [{ count: 2000, converted: 2000, renamed: 0, failed: 0, where }, "All 2,000 files done: 2,000 converted to MP3 in the MP3 folder."],
    ])("%j", (summary, expected) => {
        expect(summary_text(summary)).toBe(expected);
    });

    it("joins words as a sentence", () => {
        expect([join_words([]), join_words(["a"]), join_words(["a", "b"]), join_words(["a", "b", "c"])]).toEqual([
            "",
            "a",
            "a and b",
            "a, b and c",
        ]);
    });
});
