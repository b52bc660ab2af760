import { describe, expect, it } from "vitest";
import { dump, quote } from "../../src/host/json";

describe("quote", () => {
    it.each([
        ["plain", "abc", '"abc"'],
        ["quote and backslash", 'a"b\\c', '"a\\"b\\\\c"'],
        ["one-letter escapes", "\b\f\n\r\t", '"\\b\\f\\n\\r\\t"'],
        ["other controls in lower-case hex", "\u0000\u001b\u001f", '"\\u0000\\u001b\\u001f"'],
        ["DEL, U+2028 and U+2029 as themselves", "\u007f\u2028\u2029", '"\u007f\u2028\u2029"'],
        ["non-ASCII as itself", "Артист — é", '"Артист — é"'],
        ["a surrogate pair as its character", "\u{1F3B8}", '"\u{1F3B8}"'],
        ["an undecodable byte as its escape", "a\udcffb", '"a\\udcffb"'],
        ["a lone high surrogate", "\ud800x", '"\\ud800x"'],
        ["a low before a high is two lone surrogates", "\udc80\ud800", '"\\udc80\\ud800"'],
        ["a high at the very end", "x\udbff", '"x\\udbff"'],
    ])("%s", (_, input, expected) => {
        expect(quote(input)).toBe(expected);
    });

    it("reads back to the same text, lone surrogates included", () => {
        const s = "\udcc3\udca9 \u0000 \ud83d\ude00 \u2028 \"\\";
        expect(JSON.parse(quote(s))).toBe(s);
    });
});

describe("dump", () => {
    it.each([
        ["members and items separated by a comma and a space", { a: 1, b: [true, null, "x"], c: {} }, '{"a": 1, "b": [true, null, "x"], "c": {}}'],
        ["keys in insertion order", { z: 0, a: -2 }, '{"z": 0, "a": -2}'],
        ["empty list", [], "[]"],
        ["no number that JSON lacks", [NaN, Infinity], "[null, null]"],
        ["keys are escaped like values", { "a\nb": "\udcfe" }, '{"a\\nb": "\\udcfe"}'],
    ])("%s", (_, value, expected) => {
        expect(dump(value)).toBe(expected);
    });
});
