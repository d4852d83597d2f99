// What a Fitness Machine says back to the bridge, read as the FTMS drivers read it: a control
// point's answer, a Fitness Machine Status, the Feature, a supported range and the type of the
// service data. Any bytes give what the format allows and nothing past their end.
#include "controlpoint.h"
#include "ftmsfeature.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray n = fuzzsupport::bytes(data, size);
    const auto u8 = [&](int i) { return quint8(n.at(i)); };

    const controlpoint::responseinfo answer = controlpoint::decodeResponse(n);
    FUZZ_CHECK(answer.valid == (n.size() >= 3 && u8(0) == 0x80));
    if (answer.valid) {
        FUZZ_CHECK(answer.requestOp == u8(1) && answer.result == u8(2));
        FUZZ_CHECK(!ftmsfeature::resultName(answer.result).isEmpty());
        FUZZ_CHECK(!controlpoint::opcodeName(answer.requestOp).isEmpty());
        // The answer a machine builds for it reads back the same.
        const controlpoint::responseinfo again =
            controlpoint::decodeResponse(controlpoint::response(answer.requestOp, answer.result));
        FUZZ_CHECK(again.valid && again.requestOp == answer.requestOp && again.result == answer.result);
    }
    if (!n.isEmpty())
        FUZZ_CHECK(!ftmsfeature::statusName(u8(0)).isEmpty());

    const ftmsfeature::features f = ftmsfeature::decode(n);
    FUZZ_CHECK(f.valid == (n.size() >= 8));
    if (f.valid)
        FUZZ_CHECK(ftmsfeature::encode(f.machine, f.targets) == n.left(8));
    else
        FUZZ_CHECK(f.machine == 0 && f.targets == 0);

    for (bool isSigned : {false, true}) {
        const ftmsfeature::range r = ftmsfeature::decodeRange(n, isSigned);
        FUZZ_CHECK(r.valid == (n.size() >= 6));
        if (r.valid) {
            const int raw = u8(0) | u8(1) << 8;
            FUZZ_CHECK(r.minimum == (isSigned ? int(qint16(quint16(raw))) : raw));
            FUZZ_CHECK(r.increment == (u8(4) | u8(5) << 8));
        }
    }

    const quint16 type = ftmsfeature::machineTypeOf(n);
    if (n.size() < 3 || !(u8(0) & 1))
        FUZZ_CHECK(type == 0);
    else
        FUZZ_CHECK(type == (u8(1) | u8(2) << 8));

    int watts = 0;
    if (ftmsfeature::decodeTargetPower(n, watts))
        FUZZ_CHECK(ftmsfeature::setTargetPower(watts) == n.left(3));
    return 0;
}
