/*
 * Tests the dictation value types: raw-value texts of the enums both ways, the permission
 * contract's gate and JSON form, the service error's texts and equality, and result equality.
 */
#include "core/dictation/DictationServiceError.h"
#include "core/dictation/DictationTypes.h"

#include <gtest/gtest.h>

using namespace kelvara;

TEST(DictationTypes, RawValuesRoundTripAndRejectOtherTexts)
{
    // Raw values are snake_case texts.
    EXPECT_EQ(fromRawValue<DictationAccessibilityPermissionStatus>(u"not_determined"),
              DictationAccessibilityPermissionStatus::notDetermined);
    EXPECT_EQ(fromRawValue<DictationRefusalReason>(u"accessibility_permission_missing"),
              DictationRefusalReason::accessibilityPermissionMissing);
    EXPECT_EQ(fromRawValue<DictationSessionMode>(u"hold_to_talk"), DictationSessionMode::holdToTalk);
    // camelCase, a capital letter, an empty text and a trailing space are all rejected, so parsing
    // neither converts case nor trims.
    for (const char16_t* bad : {u"notDetermined", u"Granted", u"", u"granted "})
        EXPECT_FALSE(fromRawValue<DictationAccessibilityPermissionStatus>(bad).has_value()) << QString::fromUtf16(bad).toStdString();
    EXPECT_FALSE(fromRawValue<DictationSessionMode>(u"holdToTalk").has_value());

    // The expected texts follow the enumeration's order, so index i checks rawValue and
    // fromRawValue both ways for the same case.
    const std::vector<QString> states = {"idle", "listening", "transcribing", "inserting", "refused", "failed"};
    // Asserting the size first keeps the indexed loop inside both vectors.
    ASSERT_EQ(allCases<DictationState>().size(), states.size());
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(rawValue(allCases<DictationState>()[i]), states[i]);
        EXPECT_EQ(fromRawValue<DictationState>(states[i]), allCases<DictationState>()[i]);
    }
    // Pins the last refusal reason in the enumeration order.
    EXPECT_EQ(rawValue(allCases<DictationRefusalReason>().back()), QStringLiteral("hotkey_unavailable"));
}

TEST(DictationTypes, OnlyGrantedAllowsDictation)
{
    // Every status is tried, and canStartDictation is true for granted alone.
    for (auto status : allCases<DictationAccessibilityPermissionStatus>()) {
        const DictationPermissionContract contract(status, DictationPermissionContract::defaultAccessibilitySettingsURL());
        EXPECT_EQ(contract.canStartDictation(), status == DictationAccessibilityPermissionStatus::granted)
            << rawValue(status).toStdString();
    }
}

TEST(DictationTypes, ContractJsonKeepsKeyOrderAndNeedsBothKeys)
{
    const DictationPermissionContract contract(DictationAccessibilityPermissionStatus::revoked,
                                               DictationPermissionContract::defaultAccessibilitySettingsURL());
    const QByteArray json = contract.toJson();
    // The expected bytes are compact JSON with accessibilityStatus before
    // accessibilitySettingsURL. Parsing them back must give an equal contract.
    EXPECT_EQ(json, QByteArray("{\"accessibilityStatus\":\"revoked\",\"accessibilitySettingsURL\":"
                               "\"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility\"}"));
    EXPECT_EQ(DictationPermissionContract::fromJson(json), contract);

    // A URL with a space and a query must survive the round trip too.
    const DictationPermissionContract other(DictationAccessibilityPermissionStatus::granted,
                                            QUrl(QStringLiteral("https://example.test/a b?x=1")));
    EXPECT_EQ(DictationPermissionContract::fromJson(other.toJson()), other);

    // These are rejected: either key missing, a status in the wrong case, a non-string status, a
    // JSON array, and text that is not JSON.
    for (const QByteArray& bad : {QByteArray("{\"accessibilityStatus\":\"granted\"}"),
                                 QByteArray("{\"accessibilitySettingsURL\":\"x-apple.systempreferences:a\"}"),
                                 QByteArray("{\"accessibilityStatus\":\"Granted\",\"accessibilitySettingsURL\":\"a:b\"}"),
                                 QByteArray("{\"accessibilityStatus\":1,\"accessibilitySettingsURL\":\"a:b\"}"),
                                 QByteArray("[]"), QByteArray("not json")})
        EXPECT_FALSE(DictationPermissionContract::fromJson(bad).has_value()) << bad.toStdString();
}

TEST(DictationTypes, ServiceErrorTextsAndEquality)
{
    using E = DictationServiceError;
    // Each factory is listed once with its exact description.
    const std::vector<std::pair<E, QString>> table = {
        {E::mismatchedStop(DictationSessionMode::toggle, DictationSessionMode::holdToTalk),
         "The active Speak session must be stopped with its matching control."},
        {E::disabled(), "Speak is turned off."},
        {E::accessibilityPermissionMissing(), "Accessibility permission is required for Speak."},
        {E::meetingRecordingActive(), "Speak is unavailable while a meeting is recording."},
        {E::alreadyListening(), "Speak is already listening."},
        {E::noActiveSession(), "No active Speak session."},
        {E::microphoneUnavailable(), "Microphone capture failed."},
        {E::transcriptionFailed(), "Speak couldn't transcribe that."},
        {E::soundServerNotResponding(), "Sound server (PulseAudio or PipeWire) not responding. Restart it or your session."},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].first.errorDescription(), table[i].second);
        // Comparing every pair shows that each kind equals itself and no other.
        for (size_t j = 0; j < table.size(); ++j)
            EXPECT_EQ(table[i].first == table[j].first, i == j);
    }
    // mismatchedStop compares its two modes, so swapping them gives a different error, while the
    // description ignores the modes.
    const E a = E::mismatchedStop(DictationSessionMode::toggle, DictationSessionMode::holdToTalk);
    const E b = E::mismatchedStop(DictationSessionMode::holdToTalk, DictationSessionMode::toggle);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, E::mismatchedStop(DictationSessionMode::toggle, DictationSessionMode::holdToTalk));
    EXPECT_EQ(a.description(), b.description());
    // what() gives the same description as a C string.
    EXPECT_STREQ(a.what(), "The active Speak session must be stopped with its matching control.");
}

TEST(DictationTypes, ResultsCompareAllFields)
{
    const QUuid id = QUuid::createUuid();
    const DictationResult r{id, DictationSessionMode::toggle, QStringLiteral("hi")};
    // Id, mode and text all take part in equality; a trailing space in the text alone makes two
    // results differ.
    EXPECT_EQ(r, (DictationResult{id, DictationSessionMode::toggle, QStringLiteral("hi")}));
    EXPECT_NE(r, (DictationResult{id, DictationSessionMode::holdToTalk, QStringLiteral("hi")}));
    EXPECT_NE(r, (DictationResult{id, DictationSessionMode::toggle, QStringLiteral("hi ")}));
    EXPECT_NE(r, (DictationResult{QUuid::createUuid(), DictationSessionMode::toggle, QStringLiteral("hi")}));
}
