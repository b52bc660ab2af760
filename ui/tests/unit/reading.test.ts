import { describe, expect, it } from "vitest";
import { Readings, added_words } from "../../src/listing/reading";

describe("Readings", () => {
    it("counts over every listing under way whose files are counted", () => {
        const r = new Readings();
        expect(r.active).toBe(false);
        r.begin(1, "drop");
        expect(r.text()).toBe("Reading files…"); // the folders are still being walked
        Object.assign(r.begin(1)!, { read: 37, total: 2000 });
        expect(r.text()).toBe("Reading 37 of 2,000…");
        r.begin(2, "pick"); // waiting behind it, not counted yet
        expect(r.text()).toBe("Reading 37 of 2,000…");
        Object.assign(r.begin(2)!, { read: 0, total: 1500 });
        expect(r.text()).toBe("Reading 37 of 3,500…");
        expect(r.ids()).toEqual([1, 2]);
        r.end(1);
        expect(r.text()).toBe("Reading 0 of 1,500…");
        r.end(2);
        expect(r.active).toBe(false);
    });

    it("never takes up again a listing that is over, whichever of its calls comes last", () => {
        const r = new Readings();
        // A fast listing: its rows and its end reach the page before the dialog's answer naming it.
        Object.assign(r.begin(5)!, { read: 3, total: 3, added: 3 });
        const ended = r.end(5);
        expect([ended.source, ended.added]).toEqual(["pick", 3]);
        expect(r.begin(5, "pick")).toBeUndefined();
        expect(r.active).toBe(false);
        // An end never heard of before still reads as an empty listing.
        expect(r.end(9)).toMatchObject({ id: 9, read: 0, total: null, added: 0 });
        expect(r.active).toBe(false);
    });
});

describe("added_words", () => {
    it.each([
        // added, skipped, dropped, outcome -> note, error, say
        [3, 0, false, undefined, null, false, "3 files added."],
        [1, 2, true, undefined, "2 files already in the list were skipped.", false, "1 file added. 2 files already in the list were skipped."],
        [0, 0, true, undefined, "No audio files in what was dropped.", false, ""],
        [0, 0, false, undefined, undefined, false, ""],
        [2000, 0, true, { read: 2000, total: 2000, stopped: false, error: null }, null, false, "2,000 files added."],
        [37, 0, false, { read: 37, total: 2000, stopped: true, error: null }, "Stopped reading: 37 files added.", false, "Stopped reading: 37 files added."],
        [
            36,
            1,
            true,
            { read: 37, total: 2000, stopped: true, error: null },
            "Stopped reading: 36 files added. 1 file already in the list was skipped.",
            false,
            "Stopped reading: 36 files added. 1 file already in the list was skipped.",
        ],
        [
            1,
            0,
            false,
            { read: 1, total: 3, stopped: false, error: "[Errno 2] No such file or directory: '/m/gone.wav'" },
            "Could not read every file: [Errno 2] No such file or directory: '/m/gone.wav' (1 file added)",
            true,
            "Could not read every file: [Errno 2] No such file or directory: '/m/gone.wav' (1 file added)",
        ],
    ] as const)("%d added, %d skipped, dropped %s, %o", (added, skipped, dropped, outcome, note, error, say) => {
        expect(added_words(added, skipped, dropped, outcome)).toEqual({ note, error, say });
    });

    it.each([
        // added, skipped, kept, outcome -> note, say
        [3, 0, 1, undefined, "1 file keeps the name you gave it.", "3 files added. 1 file keeps the name you gave it."],
        [
            2,
            1,
            2,
            undefined,
            "1 file already in the list was skipped. 2 files keep the names you gave them.",
            "2 files added. 1 file already in the list was skipped. 2 files keep the names you gave them.",
        ],
        [
            5,
            0,
            2,
            { read: 5, total: 9, stopped: true, error: null },
            "Stopped reading: 5 files added. 2 files keep the names you gave them.",
            "Stopped reading: 5 files added. 2 files keep the names you gave them.",
        ],
    ] as const)("%d added, %d skipped, %d with their names kept, %o", (added, skipped, kept, outcome, note, say) => {
        expect(added_words(added, skipped, false, outcome, kept)).toEqual({ note, error: false, say });
    });
});
