import { describe, expect, it } from "vitest";
import {
    clock,
    install_command,
    join_words,
    name_tail,
    new_name_halves,
    size_text,
    split_failure,
    start_label,
    summary_text,
    where_words,
    summary_tone,
    will_rename,
} from "../../src/shell/words";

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
    const [where, mode, folderName] = ["the MP3 folder", "folder", ""] as const;
    it.each([
        [{ count: 0, converted: 0, renamed: 0, failed: 0, where, mode, folderName }, "Nothing to do."],
        [{ count: 1, converted: 1, renamed: 0, failed: 0, where, mode, folderName }, "Done: 1 converted to MP3 in the MP3 folder."],
        [
            { count: 3, converted: 2, renamed: 1, failed: 0, where: "the original folders", mode: "next", folderName },
            "All 3 files done: 2 converted to MP3 beside the originals and 1 renamed in place.",
        ],
        [
            { count: 3, converted: 1, renamed: 1, failed: 1, where, mode, folderName },
            "3 files: 1 converted to MP3 in the MP3 folder, 1 renamed in place and 1 failed.",
        ],
        [{ count: 2, converted: 0, renamed: 0, failed: 2, where, mode, folderName }, "2 files: 2 failed."],
        [{ count: 2, converted: 0, renamed: 0, failed: 0, where, mode, folderName }, "2 files: nothing was converted or renamed."],
        [{ count: 2000, converted: 2000, renamed: 0, failed: 0, where, mode, folderName }, "All 2,000 files done: 2,000 converted to MP3 in the MP3 folder."],
    ] as const)("%j", (summary, expected) => {
        expect(summary_text(summary)).toBe(expected);
    });

    // Where the page's own batch went, from what it chose and where the results are; a batch the page did
    // not start, from the program's mode and folder name; the rows' "where" words disagree with them, so a
    // page that read the words would fail here.
    const next = { mode: "next", folderName: "", where: "the MP3 folder" } as const;
    const mp3 = { mode: "folder", folderName: "", where: "the original folders" } as const;
    const into = { mode: "into", folderName: "Exports", where: "the original folders" } as const;
    it.each([
        [{ mode: "folder", mp3_folders: 1, folder_name: "" }, mp3, "in the MP3 folder"],
        [{ mode: "folder", mp3_folders: 7, folder_name: "" }, mp3, "in 7 MP3 folders"],
        [{ mode: "folder", mp3_folders: 1200, folder_name: "" }, mp3, "in 1,200 MP3 folders"],
        [{ mode: "folder", mp3_folders: 0, folder_name: "" }, next, "in the MP3 folder"],
        [{ mode: "next", mp3_folders: 0, folder_name: "" }, mp3, "beside the originals"],
        [{ mode: "into", mp3_folders: 0, folder_name: "Exports" }, into, "in Exports"],
        [{ mode: "into", mp3_folders: 0, folder_name: "" }, into, "in Exports"],
        [undefined, next, "beside the originals"],
        [undefined, mp3, "in the MP3 folder"],
        [undefined, into, "in Exports"],
    ] as const)("where: %j, %j", (destination, summary, expected) => {
        expect(where_words(summary, destination)).toBe(expected);
        const s = { count: 2, converted: 2, renamed: 0, failed: 0, ...summary };
        expect(summary_text(s, destination)).toBe(`All 2 files done: 2 converted to MP3 ${expected}.`);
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

describe("split_failure: the plain sentence, then the engine's line", () => {
    it.each([
        [
            "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)",
            "Not an audio file or damaged",
            "ffmpeg: Invalid data found when processing input",
        ],
        // The first " (ffmpeg: " splits; only the closing parenthesis of the whole goes.
        ["Could not write (to) it (ffmpeg: x (y)) (ffmpeg: z)", "Could not write (to) it", "ffmpeg: x (y)) (ffmpeg: z"],
        ["File not found", "File not found", ""],
        ["[Errno 13] Permission denied: '/music/MP3'", "[Errno 13] Permission denied: '/music/MP3'", ""],
        [" (ffmpeg: only a detail)", " (ffmpeg: only a detail)", ""],
        ["", "", ""],
    ])("%s", (message, sentence, detail) => {
        expect(split_failure(message)).toEqual({ sentence, detail });
    });
});

describe("clock", () => {
    it.each([
        [0, "0:00"],
        [5.9, "0:05"],
        [61, "1:01"],
        [3599, "59:59"],
        [3723, "1:02:03"],
        [-3, "0:00"],
    ])("%d s", (s, expected) => {
        expect(clock(s)).toBe(expected);
    });
});

describe("start_label: what Start will do", () => {
    const c = (fresh: number, left: number, failed: number, converts: number, renames: number) => ({
        fresh,
        left,
        failed,
        converts,
        renames,
    });
    it.each([
        [c(30, 0, 0, 30, 0), "Convert 30 files"],
        [c(1, 0, 0, 1, 0), "Convert 1 file"],
        [c(2_000, 0, 0, 0, 2_000), "Rename 2,000 files"],
        [c(30, 0, 0, 25, 5), "Start 30 files"],
        [c(0, 20, 0, 20, 0), "Convert the remaining 20"],
        [c(5, 20, 0, 25, 0), "Convert 25 files"],
        [c(0, 0, 2, 0, 0), "Retry 2 failed"],
        [c(0, 20, 2, 19, 1), "Start 20, retry 2"],
        [c(7, 0, 1, 7, 0), "Convert 7, retry 1"],
        [c(0, 9, 0, 7, 2), "Start the remaining 9"],
        [c(0, 0, 0, 0, 0), "Start"],
    ])("%j", (counts, expected) => {
        expect(start_label(counts)).toBe(expected);
    });
});

describe("summary_tone", () => {
    it.each([
        [{ count: 3, converted: 2, renamed: 1, failed: 0, where: "" }, "good"],
        [{ count: 0, converted: 0, renamed: 0, failed: 0, where: "" }, "good"],
        [{ count: 20, converted: 17, renamed: 1, failed: 2, where: "" }, "mixed"],
        [{ count: 2, converted: 0, renamed: 0, failed: 2, where: "" }, "bad"],
    ])("%j", (s, tone) => {
        expect(summary_tone(s)).toBe(tone);
    });
});

describe("names shortened in the middle", () => {
    it.each([
        ["Band—Song", [], ["Band—Song", ".mp3"]],
        ["Band—Song (mix2)", ["mix2"], ["Band—Song", " (mix2).mp3"]],
        ["Title (Remix)(mix1—master1)", ["mix1", "master1"], ["Title (Remix)", "(mix1—master1).mp3"]],
    ] as const)("%s", (name, labels, halves) => {
        expect(new_name_halves(name, labels)).toEqual(halves);
    });

    it("keeps the end of a long current name whole, characters unsplit", () => {
        expect(name_tail("short.wav", 14)).toEqual(["short.wav", ""]);
        const [head, tail] = name_tail("A very long name 𝄞 demo2 mix3.wav", 14);
        expect(head + tail).toBe("A very long name 𝄞 demo2 mix3.wav");
        expect(tail).toBe("demo2 mix3.wav");
        expect(Array.from(name_tail("𝄞".repeat(30), 14)[1])).toHaveLength(14);
    });
});

describe("install_command: the command a missing ffmpeg's message ends with", () => {
    const found = "ffmpeg with MP3 (LAME) support not found.";
    it.each([
        [`${found} Install it with: sudo apt install ffmpeg`, [found, "sudo apt install ffmpeg"]],
        [`${found} Install it with: brew install ffmpeg`, [found, "brew install ffmpeg"]],
        // No command known here: the message stays whole.
        [
            `${found} Install ffmpeg, built with libmp3lame, with your system's package manager`,
            [`${found} Install ffmpeg, built with libmp3lame, with your system's package manager`, ""],
        ],
        [`${found} Install it with: `, [`${found} Install it with: `, ""]],
        [`Install it with: a\nb`, ["Install it with: a\nb", ""]],
        ["", ["", ""]],
    ])("%j", (message, expected) => {
        expect(install_command(message)).toEqual(expected);
    });
});
