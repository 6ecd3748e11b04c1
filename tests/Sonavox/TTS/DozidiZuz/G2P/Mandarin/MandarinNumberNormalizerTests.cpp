/*
 * Checks the rewriting of digits in Mandarin text into the characters they are read as. Whole-text
 * normalization is tried on dates, times, money, percentages, fractions and plain numbers, then
 * the cardinal, decimal and digit-string readers are called on their own. The reader matters: 2024
 * before 年 is read digit by digit, while 15 as a day is read as a cardinal.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sonavox {
namespace {

TEST(MandarinNumberNormalizer, RulesInOrderOverTheWholeText) {
    // Full-width digits depend on the rule: ２０２４年 is read as a year and ￥１２ digit by digit, but １２
    // alone stays as it is. A hyphen that joins no date is kept.
    const struct {
        std::string text;
        std::string normalized;
    } table[] = {
        {"2024-01-15", "二零二四年一月十五日"},
        {"2024/1/15", "二零二四年一月十五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024年3月5日和2023年12月", "二零二四年三月五日和二零二三年十二月"},
        {"1990年代", "一九九零年代"},
        {"3月", "三月"},
        {"12:30", "十二点三十分"},
        {"8:05:09", "八点五分九秒"},
        {"12:00", "十二点零分"},
        {"$1.50", "一点五美元"},
        {"￥20", "二十元"},
        {"¥3", "三元"},
        {"€2.5与£7", "二点五欧元与七英镑"},
        {"3.00", "三"},
        {"100.05", "一百点零五"},
        {"10%", "百分之十"},
        {"12.5%", "百分之十二点五"},
        {"1/2", "二分之一"},
        {"100000001", "一亿零一"},
        {"150000", "十五万"},
        {"10015", "一万零一十五"},
        {"100001000", "一亿一千"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"1234567890123", "一兆二千三百四十五亿六千七百八十九万零一百二十三"},
        // Past 64 bits: integer rules keep the digits, decimal-based rules read them one by one.
        {"99999999999999999999", "99999999999999999999"},
        {"$99999999999999999999", "九九九九九九九九九九九九九九九九九九九九美元"},
        {"-5", "-五"},
        {"1-2", "一-二"},
        {"２０２４年", "二零二四年"},
        {"￥１２", "一二元"},
        {"￥12", "十二元"},
        {"１２", "１２"},
        {"没有数字", "没有数字"},
        {"", ""},
        {"第3个人有15本书", "第三个人有十五本书"},
    };
    for (const auto& [text, normalized] : table) EXPECT_EQ(MandarinNumberNormalizer::normalize(text), normalized) << text;
}

TEST(MandarinNumberNormalizer, CardinalsGroupByGroup) {
    // Digits are read in groups of four: 10015 splits into 1 and 0015, giving 一万, a 零 for the gap,
    // then 一十五. Ten drops its 一 just at the front, as in 十五. An all-zero group adds nothing, so
    // 200000 is 二十万. The 19-digit maximum is read digit by digit.
    const struct {
        std::int64_t value;
        std::string words;
    } table[] = {
        {0, "零"},        {15, "十五"},         {10, "十"},          {105, "一百零五"},       {110, "一百一十"},
        {1001, "一千零一"}, {1010, "一千零一十"}, {10015, "一万零一十五"}, {200000, "二十万"}, {-5, "负五"},
        {100010, "十万零一十"},
        {std::numeric_limits<std::int64_t>::max(), "九二二三三七二零三六八五四七七五八零七"},
    };
    for (const auto& [value, words] : table) EXPECT_EQ(MandarinNumberNormalizer::cardinal(value), words) << value;
}

TEST(MandarinNumberNormalizer, DecimalsAndDigitStrings) {
    EXPECT_EQ(MandarinNumberNormalizer::decimal("3.14"), "三点一四");
    // Trailing zeros of the fraction are dropped, and with none left the point goes too, so 2.00
    // is 二.
    EXPECT_EQ(MandarinNumberNormalizer::decimal("1.50"), "一点五");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("2.00"), "二");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("7"), "七");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("0.05"), "零点零五");
    // Digits of other scripts count by value, here an Arabic-Indic 3 and a full-width 4; the
    // letter x is skipped.
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-1.2\u0663\uFF14x"), "负一点二三四");
}

}  // namespace
}  // namespace sonavox
