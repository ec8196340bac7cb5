#include "VelCore/Voice/TranscriptNote.h"

namespace vel {

const std::string_view TranscriptNote::numbers =
    "받아쓴 글은 음성 인식 결과라 숫자·이름이 틀릴 수 있다. 숫자는 받아쓴 그대로 쓰되, 앞뒤 말(합계·다른 "
    "금액·날짜)과 맞지 않으면 그 숫자 뒤에 '(확인 필요)'를 붙인다. 고쳐 쓰지 않는다.";

// The example is a made-up name heard three ways, only its middle syllable changing.
const std::string_view TranscriptNote::names =
    "같은 사람의 이름이 받아쓰기에서 조금씩 다르게 적혔으면(예: 한지율·한제율·한재율) 내용으로 보아 같은 "
    "사람이므로, 처음 또렷하게 적힌 이름 하나로 적는다.";

const std::string_view TranscriptNote::absent =
    "통화에 나오지 않은 항목은 빈 문자열로 둔다. 날짜·시각·이름·금액을 짐작해서 채우지 않는다.";

} // namespace vel
