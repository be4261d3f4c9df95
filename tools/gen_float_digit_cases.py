#!/usr/bin/env python3
"""Writes hard cases for the format engine's decimal digits, one
"format<TAB>value as hexadecimal float<TAB>expected text" per line.

The expected texts come from the exact value of each double
(decimal.Decimal(float)) and the engine's rules: at most 17 significant
digits, rounded half up on the exact value; where more than 17 are asked
for, the first 17 exact digits (cut, not rounded) and zeros after them.

    tools/gen_float_digit_cases.py > tests/base/data/float_digit_cases.tsv
"""
from decimal import ROUND_DOWN, ROUND_HALF_UP, Decimal, getcontext

getcontext().prec = 2000

MAX_DIGITS = 17

VALUES = [
    # whole numbers of 10 to 17 digits
    1234567890.0, 12345678901.0, 123456789012.0, 1234567890123.0,
    12345678901234.0, 123456789012345.0, 1234567890123456.0,
    12345678901234567.0, 99999999999999999.0,
    # 2^53 and its neighbours
    2.0**53 - 1, 2.0**53, 2.0**53 + 2, 2.0**54, 2.0**53 * 3,
    # just below, on and just above decimal ties
    0.95, 0.125, 0.375, 2.675, 1.005, 0.15, 0.35, 4.35, 8.325, 0.5, 1.5,
    2.5, 9.5, 999999.5, 1234567.5, 123456789012345.125, 0.0078125,
    1.0000005, 0.45, -0.95, -2.5,
    # ordinary values
    0.1, 0.3, 2.0 / 3, 1.0 / 3, 1e-7, 0.000123, 6.02214076e23, 3.14159265358979,
    # powers of ten that doubles miss
    1e22, 1e23, 1e-100, 1e300,
    # the extremes
    1.7976931348623157e308, 2.2250738585072014e-308, 5e-324,
]

FORMATS = ["%f", "%.0f", "%.1f", "%.2f", "%e", "%.0e", "%.16e", "%.20e",
           "%.17g", "%.15g", "%g"]


def cut_significant(d, sig):
    """(digit text of `sig` digits, decimal exponent) of d > 0 under the
    engine's rules."""
    exp10 = d.adjusted()
    if sig <= MAX_DIGITS:
        q = int(d.scaleb(sig - 1 - exp10).quantize(Decimal(1), rounding=ROUND_HALF_UP))
        if q == 10**sig:
            q //= 10
            exp10 += 1
        return str(q), exp10
    q = int(d.scaleb(MAX_DIGITS - 1 - exp10).to_integral_value(rounding=ROUND_DOWN))
    return str(q) + "0" * (sig - MAX_DIGITS), exp10


def exponent_text(digits, exp10, precision):
    text = digits[0] + ("." + digits[1:] if precision > 0 else "")
    return f"{text}e{'-' if exp10 < 0 else '+'}{abs(exp10):02d}"


def fixed(d, places):
    if d == 0:
        return format(Decimal(0).quantize(Decimal(1).scaleb(-places)), "f")
    sig = d.adjusted() + 1 + places
    if sig <= MAX_DIGITS:
        q = d.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    else:
        exp10 = d.adjusted()
        t = d.scaleb(MAX_DIGITS - 1 - exp10).to_integral_value(rounding=ROUND_DOWN)
        q = t.scaleb(exp10 - (MAX_DIGITS - 1)).quantize(Decimal(1).scaleb(-places))
    return format(q, "f")


def general(d, precision):
    p = precision if precision > 0 else 1
    if d == 0:
        return "0"
    digits, x = cut_significant(d, p)
    if x < -4 or x >= p:
        mantissa = digits.rstrip("0") or "0"
        text = mantissa[0] + ("." + mantissa[1:] if len(mantissa) > 1 else "")
        return f"{text}e{'-' if x < 0 else '+'}{abs(x):02d}"
    if x >= 0:
        whole, frac = digits[: x + 1], digits[x + 1:]
    else:
        whole, frac = "0", "0" * (-x - 1) + digits
    frac = frac.rstrip("0")
    return whole + ("." + frac if frac else "")


def expected(fmt, value):
    sign = "-" if value < 0 else ""
    d = abs(Decimal(value))
    precision = int(fmt[2:-1]) if fmt.startswith("%.") else 6
    conv = fmt[-1]
    if conv == "f":
        return sign + fixed(d, precision)
    if conv == "e":
        digits, exp10 = cut_significant(d, precision + 1)
        return sign + exponent_text(digits, exp10, precision)
    return sign + general(d, precision)


def main():
    for value in VALUES:
        for fmt in FORMATS:
            print(f"{fmt}\t{value.hex()}\t{expected(fmt, value)}")


if __name__ == "__main__":
    main()
