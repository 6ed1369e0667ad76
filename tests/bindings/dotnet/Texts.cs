// Texts of a given length in UTF-8 bytes, from a seeded generator, in one script or a mix:
// ASCII, two-byte (Latin, Greek, Cyrillic, Hebrew, Arabic), three-byte (CJK, Devanagari, Thai)
// and four-byte characters (emoji, historic scripts). No zero byte and no lone surrogate.
using System;
using System.Text;

namespace VelmoraSdk.Tests;

enum Script { Ascii, TwoBytes, ThreeBytes, FourBytes, Mixed }

static class Texts
{
    static readonly (int First, int Last)[][] Ranges =
    {
        new[] { (0x20, 0x7E), (0x01, 0x1F) },
        new[] { (0x00C0, 0x024F), (0x0370, 0x03FF), (0x0400, 0x04FF), (0x05D0, 0x05EA), (0x0620, 0x064A), (0x0080, 0x07FF) },
        new[] { (0x4E00, 0x9FFF), (0x0900, 0x097F), (0x0E01, 0x0E5B), (0x3040, 0x30FF), (0xE000, 0xF8FF), (0x0800, 0xD7FF) },
        new[] { (0x1F300, 0x1F64F), (0x10000, 0x1034F), (0x20000, 0x2A6DF), (0x10000, 0x10FFFF) },
    };

    static int Pick(Random random, int bytes)
    {
        (int first, int last)[] ranges = Ranges[bytes - 1];
        (int first, int last) = ranges[random.Next(ranges.Length)];
        return random.Next(first, last + 1);
    }

    // A text of exactly `length` UTF-8 bytes: characters of the script while they fit, then ASCII.
    public static string Make(Random random, int length, Script script)
    {
        var text = new StringBuilder();
        int left = length;
        while (left > 0)
        {
            int bytes = script == Script.Mixed ? random.Next(1, 5) : (int)script + 1;
            if (bytes > left)
                bytes = 1;
            text.Append(char.ConvertFromUtf32(Pick(random, bytes)));
            left -= bytes;
        }
        string made = text.ToString();
        if (Encoding.UTF8.GetByteCount(made) != length)
            throw new InvalidOperationException("a text of " + length + " bytes came out wrong");
        return made;
    }
}
