import { describe, expect, it } from "vitest";
import { Origin, folder_of, set_origin } from "../../src/list/folders";

// Each case: the paths of one listing, in the order they arrive, and the folder each row shows.
describe("folder_of: a file's folder from the listing's origin on", () => {
    it.each([
        ["a dropped folder", ["/m/Sessions/a.wav", "/m/Sessions/Live/b.wav"], ["Sessions", "Sessions/Live"]],
        ["files picked in one folder", ["/m/Sessions/a.wav", "/m/Sessions/b.wav"], ["Sessions", "Sessions"]],
        ["the origin moves up as files arrive", ["/m/S/CD1/a.wav", "/m/S/CD2/b.wav"], ["S/CD1", "S/CD2"]],
        ["files at the root", ["/a.wav", "/x/b.wav"], ["", "x"]],
        ["a folder at the root", ["/x/a.wav", "/x/y/b.wav"], ["x", "x/y"]],
        ["different folders", ["/home/a/x.wav", "/srv/b/y.wav"], ["home/a", "srv/b"]],
        ["names without a folder", ["a.wav"], [""]],
        ["relative paths", ["music/a.wav", "music/live/b.wav"], ["music", "music/live"]],
        ["a folder named like a prefix of another", ["/m/Sessions/a.wav", "/m/Sessions2/b.wav"], ["m/Sessions", "m/Sessions2"]],
    ])("%s", (_, paths, expected) => {
        const origin = new Origin();
        const rows = paths.map((path) => ({ entry: { path } }));
        for (const row of rows) {
            origin.take([row.entry.path]);
            set_origin(row, origin);
        }
        expect(rows.map(folder_of)).toEqual(expected);
    });

    it("says when the origin moved up from where earlier files had put it", () => {
        const origin = new Origin();
        expect(origin.take(["/m/S/CD1/a.wav"])).toBe(false);
        expect(origin.take(["/m/S/CD1/b.wav"])).toBe(false);
        expect(origin.take(["/m/S/CD2/c.wav"])).toBe(true);
        expect(origin.folder).toBe("/m/S");
    });

    it("shows the name of its own folder for a row of no listing", () => {
        expect(folder_of({ entry: { path: "/m/Sessions/a.wav" } })).toBe("Sessions");
    });
});
