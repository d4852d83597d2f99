// The Fitness Machine data codec on any bytes, as each of its four characteristics: a decode never
// reads past the end, a valid one cut by a byte is no longer valid, and what it read encodes back
// to the bytes it read (the flags without the bits the table does not know), which decode again
// to the same values.
#include "ftmsdata.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    for (ftmsdata::characteristic c :
         {ftmsdata::TreadmillData, ftmsdata::CrossTrainerData, ftmsdata::RowerData, ftmsdata::IndoorBikeData}) {
        const ftmsdata::table &t = ftmsdata::layout(c);
        const ftmsdata::decoded d = ftmsdata::decode(c, bytes);
        FUZZ_CHECK(d.length >= 0 && d.length <= bytes.size());
        if (bytes.size() < t.flagBytes) {
            FUZZ_CHECK(!d.valid);
            continue;
        }
        if (!d.valid)
            continue;
        FUZZ_CHECK(d.length >= t.flagBytes);
        FUZZ_CHECK(!ftmsdata::decode(c, bytes.left(d.length - 1)).valid);

        quint32 known = 0;
        for (int i = 0; i < t.rowCount; ++i)
            known |= quint32(1) << t.rows[i].flagBit;
        QByteArray expected = bytes.left(d.length);
        for (int b = 0; b < t.flagBytes; ++b)
            expected[b] = char(((d.flags & known) >> (8 * b)) & 0xFF);
        const QByteArray again = ftmsdata::encode(c, d.fields);
        FUZZ_CHECK(again == expected);
        const ftmsdata::decoded e = ftmsdata::decode(c, again);
        FUZZ_CHECK(e.valid && e.length == again.size() && e.flags == (d.flags & known));
        FUZZ_CHECK(e.fields == d.fields);
    }
    return 0;
}
