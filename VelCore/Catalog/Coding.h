#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Catalog/DecodingError.h"
#include "VelCore/Catalog/RawValue.h"

// Catalog values are coded from one list of fields per struct: decoding, encoding, equality and hashing
// all walk that list, so a new field is named once. A record's .cpp specialises `Fields` and defines its
// coding with VEL_CODING (and VEL_EQUALITY where the type compares).
namespace vel::coding {

template <typename Record, typename Member> struct Field {
    std::string_view key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

// Specialised beside each record: `static constexpr auto list = std::tuple{field("id", &T::id), …};`.
template <typename Record> struct Fields;

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {};
template <typename T> struct IsStringMap : std::false_type {};
template <typename T> struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Types that carry their own raw value (`fromRawValue` / `rawValue()`), such as VoiceKind and FlowKind.
template <typename T>
concept RawValued = requires(const T& value, std::string_view raw) {
    { T::fromRawValue(raw) } -> std::same_as<std::optional<T>>;
    { value.rawValue() } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept HashMember = requires(const T& value) {
    { value.hash() } -> std::convertible_to<size_t>;
};

template <typename T> T decodeValue(const nlohmann::json& json);
template <typename T> nlohmann::json encodeValue(const T& value);

template <typename T> T decodeRaw(const nlohmann::json& json, std::optional<T> (*lookup)(std::string_view)) {
    if (!json.is_string()) throw DecodingError::typeMismatch("string", json);
    const auto& raw = json.get_ref<const std::string&>();
    if (auto value = lookup(raw)) return *value;
    throw DecodingError::dataCorrupted("알 수 없는 값 \"" + raw + "\"");
}

int64_t decodeInteger(const nlohmann::json& json);

// Decodes a value whose errors carry paths relative to it.
template <typename T> T decodeValue(const nlohmann::json& json) {
    if constexpr (std::is_same_v<T, quarn::JSONValue>) {
        return quarn::JSONValue::fromJSON(json);
    } else {
        if (json.is_null()) throw DecodingError::valueNotFound();
        if constexpr (std::is_same_v<T, std::string>) {
            if (!json.is_string()) throw DecodingError::typeMismatch("string", json);
            return json.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!json.is_boolean()) throw DecodingError::typeMismatch("boolean", json);
            return json.get<bool>();
        } else if constexpr (std::is_same_v<T, double>) {
            if (!json.is_number()) throw DecodingError::typeMismatch("number", json);
            return json.get<double>();
        } else if constexpr (std::is_same_v<T, int64_t>) {
            return decodeInteger(json);
        } else if constexpr (IsVector<T>::value) {
            if (!json.is_array()) throw DecodingError::typeMismatch("array", json);
            T items;
            items.reserve(json.size());
            for (size_t index = 0; index < json.size(); ++index) {
                try {
                    items.push_back(decodeValue<typename T::value_type>(json[index]));
                } catch (const DecodingError& error) {
                    throw error.within(CodingKey::position(index));
                }
            }
            return items;
        } else if constexpr (IsStringMap<T>::value) {
            if (!json.is_object()) throw DecodingError::typeMismatch("object", json);
            T members;
            for (const auto& [key, member] : json.items()) {
                try {
                    members.emplace(key, decodeValue<typename T::mapped_type>(member));
                } catch (const DecodingError& error) {
                    throw error.within(CodingKey::member(key));
                }
            }
            return members;
        } else if constexpr (RawValued<T>) {
            return decodeRaw<T>(json, &T::fromRawValue);
        } else if constexpr (NamedEnum<T>) {
            return decodeRaw<T>(json, &enumFromRawValue<T>);
        } else {
            // Records of the catalog throw DecodingError; types of the lower layers (FieldSpec) throw the
            // JSON library's exceptions, which say what is wrong but not as one of the decoding kinds.
            // Filled in place rather than through get<T>(): a record nested in another and held there in
            // an optional was judged not default-constructible by clang while the outer was still being
            // defined, and get<T>() would keep that answer.
            try {
                T value{};
                nlohmann::adl_serializer<T>::from_json(json, value);
                return value;
            } catch (const nlohmann::json::exception& error) {
                throw DecodingError::dataCorrupted(error.what());
            }
        }
    }
}

template <typename T> nlohmann::json encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, quarn::JSONValue>) {
        return value.toJSON();
    } else if constexpr (IsVector<T>::value) {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : value)
            items.push_back(encodeValue(item));
        return items;
    } else if constexpr (IsStringMap<T>::value) {
        nlohmann::json members = nlohmann::json::object();
        for (const auto& [key, member] : value)
            members[key] = encodeValue(member);
        return members;
    } else if constexpr (RawValued<T>) {
        return std::string(value.rawValue());
    } else if constexpr (NamedEnum<T>) {
        return std::string(rawValue(value));
    } else {
        return nlohmann::json(value);
    }
}

template <typename T> size_t hashValue(const T& value);

template <typename T> size_t hashValue(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return value ? hashValue(*value) * 31 + 1 : 0;
    } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
        size_t seed = value.size();
        for (const auto& item : value)
            quarn::hashCombine(seed, hashValue(item));
        return seed;
    } else if constexpr (requires {
                             value.first;
                             value.second;
                         }) {
        size_t seed = hashValue(value.first);
        quarn::hashCombine(seed, hashValue(value.second));
        return seed;
    } else if constexpr (HashMember<T>) {
        return value.hash();
    } else {
        return std::hash<T>{}(value);
    }
}

// Decodes one field of `record` from `object`: a missing required key, a null in a required field or a
// value of the wrong type fails; an optional field may be missing or null and then stays absent.
template <typename Record, typename Member>
void decodeField(const nlohmann::json& object, Record& record, const Field<Record, Member>& field) {
    auto found = object.find(field.key);
    if constexpr (IsOptional<Member>::value) {
        if (found == object.end() || found->is_null()) {
            record.*field.member = std::nullopt;
            return;
        }
        try {
            record.*field.member = decodeValue<typename Member::value_type>(*found);
        } catch (const DecodingError& error) {
            throw error.within(CodingKey::member(field.key));
        }
    } else {
        if (found == object.end()) throw DecodingError::keyNotFound(field.key);
        try {
            record.*field.member = decodeValue<Member>(*found);
        } catch (const DecodingError& error) {
            throw error.within(CodingKey::member(field.key));
        }
    }
}

template <typename Record> Record decodeRecord(const nlohmann::json& json) {
    if (json.is_null()) throw DecodingError::valueNotFound();
    if (!json.is_object()) throw DecodingError::typeMismatch("object", json);
    Record record{};
    std::apply([&](const auto&... fields) { (decodeField(json, record, fields), ...); },
               Fields<Record>::list);
    return record;
}

template <typename Record> nlohmann::json encodeRecord(const Record& record) {
    nlohmann::json object = nlohmann::json::object();
    auto encodeField = [&](const auto& field) {
        const auto& value = record.*field.member;
        if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
            if (value) object[std::string(field.key)] = encodeValue(*value);
        } else {
            object[std::string(field.key)] = encodeValue(value);
        }
    };
    std::apply([&](const auto&... fields) { (encodeField(fields), ...); }, Fields<Record>::list);
    return object;
}

template <typename Record> bool equalRecords(const Record& left, const Record& right) {
    return std::apply(
        [&](const auto&... fields) { return ((left.*fields.member == right.*fields.member) && ...); },
        Fields<Record>::list);
}

template <typename Record> size_t hashRecord(const Record& record) {
    size_t seed = 0;
    std::apply(
        [&](const auto&... fields) { (quarn::hashCombine(seed, hashValue(record.*fields.member)), ...); },
        Fields<Record>::list);
    return seed;
}

} // namespace vel::coding

// to_json / from_json of a record from its field list.
#define VEL_CODING(Type)                                                                                     \
    void to_json(nlohmann::json& json, const Type& value) {                                                  \
        json = ::vel::coding::encodeRecord(value);                                                           \
    }                                                                                                        \
    void from_json(const nlohmann::json& json, Type& value) {                                                \
        value = ::vel::coding::decodeRecord<Type>(json);                                                     \
    }

// operator== and hash() of a record over its whole field list.
#define VEL_EQUALITY(Type)                                                                                   \
    bool Type::operator==(const Type& other) const {                                                         \
        return ::vel::coding::equalRecords(*this, other);                                                    \
    }                                                                                                        \
    size_t Type::hash() const {                                                                              \
        return ::vel::coding::hashRecord(*this);                                                             \
    }
