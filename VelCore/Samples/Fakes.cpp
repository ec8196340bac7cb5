/*
 * Supplies fixed lists of invented names and counterparties, and draws names and number texts from
 * the caller's generator. The lists are built on first use and then shared. Their order matters,
 * because a draw picks by position: moving or adding an entry changes what a given seed produces.
 */
#include "VelCore/Samples/Fakes.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "VelCore/Samples/Cast.h"

namespace vel::Fakes {

const std::vector<std::string>& surnames() {
    static const std::vector<std::string> list{"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임",
                                               "한", "오", "서", "신", "권", "황", "안", "송", "류", "홍"};
    return list;
}

const std::vector<std::string>& givenNames() {
    static const std::vector<std::string> list(Cast::givenNames.begin(), Cast::givenNames.end());
    return list;
}

const std::vector<Supplier>& suppliers() {
    static const std::vector<Supplier> list{
        {"한결덴탈상사", "임플란트 픽스처", "재료비"},   {"바른기공소", "지르코니아 크라운 기공", "기공료"},
        {"새봄오피스", "복사용지·토너", "소모품비"},     {"늘푸른관리", "건물 관리비", "관리비"},
        {"다온메디칼", "소독 장비 유지보수", "수선비"},  {"스마일덴탈", "인상재·레진", "재료비"},
        {"하나네트웍스", "인터넷·전화 요금", "통신비"},  {"우리렌탈", "구강스캐너 리스", "리스료"},
        {"코리아세무회계", "기장 수수료", "지급수수료"}, {"맑은환경", "의료폐기물 처리", "지급수수료"},
    };
    return list;
}

const std::vector<Merchant>& merchants() {
    static const std::vector<Merchant> list{
        {"커피온도 역삼점", "회의 음료", 18000},   {"서울택시", "교통비", 14000},
        {"한솥도시락 강남점", "점심 식대", 42000}, {"오피스디포 선릉점", "사무용품", 36000},
        {"고기굽는집", "팀 회식", 186000},         {"KTX 코레일", "출장 교통비", 59800},
        {"교보문고 강남점", "도서 구입", 27000},   {"편의점 GS25 테헤란점", "다과", 12400},
        {"주차장 테헤란로", "주차비", 6000},
    };
    return list;
}

std::string name(SeededRandom& rng) {
    // The surname is drawn in its own statement because C++ does not fix which side of + is
    // evaluated first; two picks in one expression could swap their draws between compilers.
    std::string surname = rng.pick(surnames());
    return surname + rng.pick(givenNames());
}

std::vector<std::string> uniqueNames(size_t count, SeededRandom& rng) {
    if (count < 1) return {};
    // Without this check the loop below would never end, as it runs until enough different names
    // are found.
    if (count > surnames().size() * givenNames().size()) {
        std::fprintf(stderr, "Fakes::uniqueNames: only %zu names exist\n",
                     surnames().size() * givenNames().size());
        std::abort();
    }
    std::vector<std::string> names;
    names.reserve(count);
    std::set<std::string> seen;
    while (names.size() < count) {
        std::string drawn = name(rng);
        if (seen.insert(drawn).second) names.push_back(std::move(drawn));
    }
    return names;
}

std::string businessNumber(SeededRandom& rng) {
    // The offsets keep each part at its full width: 101 to 899, 10 to 99 and 10000 to 99999.
    const auto first = 101 + rng.next(799);
    const auto second = 10 + rng.next(90);
    const auto third = 10000 + rng.next(90000);
    char text[32];
    std::snprintf(text, sizeof text, "%03d-%02d-%05d", static_cast<int>(first), static_cast<int>(second),
                  static_cast<int>(third));
    return text;
}

} // namespace vel::Fakes
