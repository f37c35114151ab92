// The conversation core against a chat client and a translation service
// played in-process, both answering from the event loop the test turns: a
// line is handled, a command answered and a translation back only then.

#include "core/ConversationFlows.h"

#include "doubles/FakeWindowMessages.h"

#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <utility>

namespace velantro::core {
namespace {

using doubles::FakeWindowMessages;
using Lines = std::vector<std::string>;
using Entries = std::vector<std::u16string>;

constexpr platform::WindowHandle ClientWindow = 0x2002;

/// Keeps each entry as "handle: text", and its time apart.
struct RecordingLog final : ConversationLog {
    Entries Lines;
    Entries Times;
    std::size_t AppendEntry(const LogEntry& entry) override {
        Lines.push_back(PlainEntry(entry));
        Times.push_back(entry.Time);
        return Lines.size() - 1;
    }
    void ReplaceEntry(std::size_t number, const LogEntry& entry) override {
        Lines.at(Prepended + number) = PlainEntry(entry);
        Times.at(Prepended + number) = entry.Time;
    }
    void PrependEntries(const std::vector<LogEntry>& entries, bool earlier) override {
        Entries lines;
        Entries times;
        for (const LogEntry& entry : entries) {
            lines.push_back(PlainEntry(entry));
            times.push_back(entry.Time);
        }
        Lines.insert(Lines.begin(), lines.begin(), lines.end());
        Times.insert(Times.begin(), times.begin(), times.end());
        Prepended += entries.size();
        Earlier = earlier;
    }
    void RevealEntry(std::size_t position, std::u16string_view found) override {
        Revealed = Lines.at(position);
        RevealedWord = found;
    }
    void Clear() override { *this = {}; }
    std::size_t Prepended = 0;
    bool Earlier = false; ///< the top says the history holds more
    std::u16string Revealed;
    std::u16string RevealedWord;
};

/// The window's controls as plain values.
struct FakeView final : MainView {
    std::int32_t Receive = 0;
    std::int32_t Send = 0;
    std::vector<std::string> Contacts;
    std::vector<std::string> Others; ///< listed after the friends, as no contacts
    int Selected = -1;
    std::u16string Message;
    bool SendEnabled = false;
    bool Pending = false;
    bool PagesShown = false;
    bool Active = true;
    std::u16string Clock = u"09:41";
    std::string Current; ///< the page in front
    std::string Caption = "Velantro";
    std::map<std::string, RecordingLog> Pages;
    std::map<std::string, std::size_t> Unread;
    std::map<std::string, std::int32_t> KeptLanguages;
    std::map<std::string, std::u16string> KeptDrafts;
    std::vector<std::string> Errors;

    std::int32_t ReceiveLanguageIndex() const override { return Receive; }
    std::int32_t SendLanguageIndex() const override { return Send; }
    void SelectSendLanguage(std::int32_t index) override { Send = index; }
    std::string ContactText() const override { return Selected < 0 ? "" : Contacts[Selected]; }
    void SelectContact(std::string_view handle) override {
        Selected = -1;
        for (std::size_t i = 0; i < Contacts.size(); ++i) {
            if (Contacts[i] == handle) {
                Selected = static_cast<int>(i);
            }
        }
    }
    int Listings = 0; ///< how often "To" was filled
    void SetContacts(const std::vector<std::string>& friends,
                     const std::vector<std::string>& others) override {
        ++Listings;
        Contacts = friends;
        Contacts.insert(Contacts.end(), others.begin(), others.end());
        Others = others;
        Selected = Contacts.empty() ? -1 : 0;
    }
    std::u16string MessageText() const override { return Message; }
    void SetMessageText(std::u16string_view text) override { Message = text; }
    void ClearMessage() override { Message.clear(); }
    void EnableSend(bool enabled) override { SendEnabled = enabled; }
    void SetSendPending(bool pending) override {
        Pending = pending;
        SendEnabled = !pending && HasSendableText(Message);
    }
    /// Called when a page is added, as a page control makes its first page current.
    std::function<void(const std::string&)> PageAdded;
    ConversationLog* FindOrCreatePage(const std::string& handle) override {
        const bool added = !Pages.contains(handle);
        RecordingLog* log = &Pages[handle];
        if (added && Current.empty()) {
            Current = handle;
        }
        if (added && PageAdded) {
            PageAdded(handle);
        }
        return log;
    }
    std::u16string ClockTime() const override { return Clock; }
    TranslationRoute Route{true, "127.0.0.1:4357"};
    std::vector<StatusLine> Statuses; ///< each status line shown
    TranslationRoute CurrentRoute() const override { return Route; }
    void ShowStatus(const StatusLine& status) override { Statuses.push_back(status); }
    void ShowPages() override { PagesShown = true; }
    void ShowPage(const std::string& handle) override { Current = handle; }
    void SetUnread(const std::string& handle, std::size_t count) override {
        Unread[handle] = count;
    }
    bool WindowActive() const override { return Active; }
    std::optional<std::int32_t> RememberedLanguage(const std::string& partner) const override {
        const auto found = KeptLanguages.find(partner);
        return found == KeptLanguages.end() ? std::nullopt : std::optional(found->second);
    }
    std::u16string RememberedDraft(const std::string& partner) const override {
        const auto found = KeptDrafts.find(partner);
        return found == KeptDrafts.end() ? std::u16string() : found->second;
    }
    void ShowOwnHandle(std::string_view handle) override {
        Caption = "Velantro - " + std::string(handle);
    }
    void ShowError(const std::string& message) override { Errors.push_back(message); }

    Entries Page(const std::string& handle) const {
        const auto found = Pages.find(handle);
        return found == Pages.end() ? Entries{} : found->second.Lines;
    }
};

/// A translation service that answers from the fake's loop, in order. Its
/// translation marks the text with the language code ("[5]Hola"); while Down
/// (or once UpFor translations have succeeded) it fails.
struct FakeTranslation final : TranslationService {
    explicit FakeTranslation(FakeWindowMessages& loop)
        : Loop(loop) {}

    void Translate(std::u16string text, std::int32_t code, Done done) override {
        Asked.push_back(text);
        Loop.RunLater([this, text = std::move(text), code, done = std::move(done)] {
            ++Answered;
            TranslationOutcome outcome;
            if (Down || UpFor == 0) {
                outcome.Error = "Connection refused";
            } else if (Empty) {
                outcome.Text = u"";
            } else {
                outcome.Text = u"[" + std::u16string(1, char16_t(u'0' + code)) + u"]" + text;
            }
            UpFor -= UpFor > 0 ? 1 : 0;
            done(std::move(outcome));
        });
    }

    FakeWindowMessages& Loop;
    std::vector<std::u16string> Asked;
    int Answered = 0;
    bool Down = false;
    bool Empty = false;
    /// Translations that succeed before the service fails again; -1 for all.
    int UpFor = -1;
};

/// One thing the user or the chat client does, and what the window shows after it.
struct UserStep {
    enum Kind { Incoming, ClickPage, ChooseTo, TypeText, ChooseIn, Send, Activate } What;
    std::string Partner; ///< the sender, the page or the contact
    std::u16string Text; ///< the message or what is typed
    std::int32_t Index = 0;
    // Afterwards:
    std::string Shown; ///< the page in front
    std::string To;
    std::u16string Field;
    std::int32_t In = 0;
};

class ConversationFlowsTest : public ::testing::Test {
public:
    ConversationFlowsTest() {
        Fake.Answer = [this](const FakeWindowMessages::SendRecord& send) {
            const auto found = Replies.find(send.Line());
            return found == Replies.end() ? Lines{} : found->second;
        };
        Bind(Flows);
        Skype.Attach(4);
        Fake.DeliverAttachStatus(ClientWindow, 0);
        Settle();
        Fake.Sends.clear();
        Flows.FriendsReported({"alice", "bob", "me"});
    }

    void Bind(ConversationFlows& flows) {
        Skype.OnChatMsgInfo = [&flows](std::int32_t id, skype::TSkypeChatMsgProperty property,
                                       std::string value) {
            flows.ChatMessageReported(id, property, value);
        };
        Skype.OnAttachSuccess = [&flows](skype::TSkypeControl&) {
            flows.Attached();
        };
        Skype.OnSearchResult = [&flows](skype::TSkypeSearchType type, skype::TStringList list) {
            flows.SearchReported(type, list);
        };
        Skype.OnCurrentUserHandle = [&flows](std::string handle) {
            flows.OwnHandleReported(handle);
        };
    }

    /// Lines the client sent to the program, as notifications.
    void Notify(const Lines& lines) {
        for (const auto& line : lines) {
            EXPECT_EQ(Fake.DeliverLine(ClientWindow, line).Result, 1);
        }
    }

    /// Lets everything run out: lines, commands, their time limits, translations.
    void Settle() { Fake.Advance(std::chrono::seconds(60)); }

    Lines Sent() const { return Fake.SentLines(); }

    std::size_t QueueLength() const {
        std::size_t length = 0;
        const QueueAtom* last = nullptr;
        for (const QueueAtom* atom = Flows.PendingMessages().QueueHead(); atom != nullptr;
             atom = atom->Next.get()) {
            EXPECT_EQ(atom->Prev, last);
            last = atom;
            ++length;
        }
        EXPECT_EQ(Flows.PendingMessages().QueueTail(), last);
        return length;
    }

    /// The user types text and presses Send.
    void Type(std::u16string text, int to) {
        View.Message = std::move(text);
        View.Selected = to;
        Flows.MessageChanged();
        Flows.SendTyped();
    }

    /// Does each step and checks what the window shows after it.
    void Run(const std::vector<UserStep>& steps);

    std::int32_t LastId = 1000;
    FakeWindowMessages Fake;
    skype::TSkypeControl Skype{&Fake};
    FakeView View;
    FakeTranslation Service{Fake};
    std::map<std::string, Lines> Replies;
    ConversationFlows Flows{View, Skype, Service};
};

std::u16string Utf16(int n) {
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

Lines Message(int id, const std::string& from, const std::string& body) {
    return {"CHATMESSAGE " + std::to_string(id) + " FROM_HANDLE " + from,
            "CHATMESSAGE " + std::to_string(id) + " BODY " + body};
}

/// A fixture of its own, for cases that each start afresh.
struct FreshSession final : ConversationFlowsTest {
    void TestBody() override {}
};

void ConversationFlowsTest::Run(const std::vector<UserStep>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const UserStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.What) {
        case UserStep::Incoming:
            Notify(
                Message(++LastId, step.Partner, std::string(step.Text.begin(), step.Text.end())));
            Settle();
            break;
        case UserStep::ClickPage:
            Flows.PageChosen(step.Partner);
            break;
        case UserStep::ChooseTo:
            Flows.ContactChosen(step.Partner);
            break;
        case UserStep::TypeText:
            View.Message = step.Text;
            Flows.MessageChanged();
            break;
        case UserStep::ChooseIn:
            View.Send = step.Index;
            Flows.LanguageChosen(step.Index);
            break;
        case UserStep::Send:
            Flows.SendTyped();
            Settle();
            break;
        case UserStep::Activate:
            Flows.WindowActivated();
            break;
        }
        EXPECT_EQ(View.Current, step.Shown);
        EXPECT_EQ(View.ContactText(), step.To);
        EXPECT_EQ(View.Message, step.Field);
        EXPECT_EQ(View.Send, step.In);
    }
}

TEST_F(ConversationFlowsTest, IncomingPiecesInAnyOrderShowEachMessageOnceOnItsSendersPage) {
    struct Case {
        const char* Name;
        std::map<std::string, Lines> Replies;
        Lines Notifications;
        Lines Requests;
        std::map<std::string, Entries> Pages;
        std::string Selected;
        std::size_t Queued;
    };
    const std::vector<Case> cases = {
        {"asked for and answered",
         {{"GET CHATMESSAGE 42 FROM_HANDLE", {"CHATMESSAGE 42 FROM_HANDLE bob"}},
          {"GET CHATMESSAGE 42 BODY", {"CHATMESSAGE 42 BODY Hola"}}},
         {"CHATMESSAGE 42 STATUS RECEIVED"},
         {"GET CHATMESSAGE 42 FROM_HANDLE", "GET CHATMESSAGE 42 BODY"},
         {{"bob", {u"bob: [1]Hola"}}},
         "bob",
         0},
        {"body before sender",
         {},
         {"CHATMESSAGE 7 BODY Salut", "CHATMESSAGE 7 FROM_HANDLE alice"},
         {},
         {{"alice", {u"alice: [1]Salut"}}},
         "alice",
         0},
        {"interleaved, shown as they complete",
         {},
         {"CHATMESSAGE 1 FROM_HANDLE alice", "CHATMESSAGE 2 FROM_HANDLE bob",
          "CHATMESSAGE 2 BODY two", "CHATMESSAGE 1 BODY one"},
         {},
         {{"alice", {u"alice: [1]one"}}, {"bob", {u"bob: [1]two"}}},
         "alice",
         0},
        {"other statuses start nothing but a question about a sent one; an empty body waits",
         {},
         {"CHATMESSAGE 3 STATUS SENT", "CHATMESSAGE 4 STATUS received",
          "CHATMESSAGE 5 FROM_HANDLE bob", "CHATMESSAGE 5 BODY "},
         {"GET CHATMESSAGE 3 USERS", "GET CHATMESSAGE 3 BODY"},
         {},
         "alice",
         1},
        {"a sender who is no contact is listed, the chosen partner stays",
         {},
         Message(9, "zoe", "Hi"),
         {},
         {{"zoe", {u"zoe: [1]Hi"}}},
         "alice",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        View.Pages.clear();
        View.Selected = 0;
        Fake.Sends.clear();
        Replies = c.Replies;
        Notify(c.Notifications);
        // Taken at once, handled only from the loop.
        EXPECT_TRUE(View.Pages.empty());
        Settle();
        EXPECT_EQ(Sent(), c.Requests);
        std::map<std::string, Entries> pages;
        for (const auto& [handle, log] : View.Pages) {
            pages[handle] = log.Lines;
        }
        EXPECT_EQ(pages, c.Pages);
        EXPECT_EQ(View.ContactText(), c.Selected);
        EXPECT_EQ(QueueLength(), c.Queued);
        Flows.ClearQueue();
    }
}

TEST_F(ConversationFlowsTest, AFailedTranslationShowsTheOwnWordsAndIsTranslatedInItsPlaceLater) {
    struct Step {
        bool Down;
        Lines Notifications;
        std::u16string Status; ///< the status line's translation part afterwards
        Entries Bob;           ///< bob's page afterwards
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    const auto down = [](int waiting) {
        return u"Translation: not answering since 09:41, messages waiting: " +
               std::u16string(1, char16_t(u'0' + waiting));
    };
    const std::u16string up = u"Translation: the local program";
    const std::vector<Case> cases = {
        {"three down, then the next brings all back, each in its place",
         {{true, Message(1, "bob", "Bonjour 1"), down(1), {u"bob: Bonjour 1 [not translated]"}},
          {true,
           Message(2, "bob", "Bonjour 2"),
           down(2),
           {u"bob: Bonjour 1 [not translated]", u"bob: Bonjour 2 [not translated]"}},
          {true,
           Message(3, "bob", "Bonjour 3"),
           down(3),
           {u"bob: Bonjour 1 [not translated]", u"bob: Bonjour 2 [not translated]",
            u"bob: Bonjour 3 [not translated]"}},
          {false,
           Message(4, "bob", "Bonjour 4"),
           up,
           {u"bob: [1]Bonjour 1", u"bob: [1]Bonjour 2", u"bob: [1]Bonjour 3",
            u"bob: [1]Bonjour 4"}},
          // Announced again after all that: nothing shows twice.
          {false,
           Lines{"CHATMESSAGE 2 BODY Bonjour 2", "CHATMESSAGE 4 FROM_HANDLE bob"},
           up,
           {u"bob: [1]Bonjour 1", u"bob: [1]Bonjour 2", u"bob: [1]Bonjour 3",
            u"bob: [1]Bonjour 4"}}}},
        {"its body again translates it; still down, it waits silently",
         {{true, Message(5, "bob", "Hola"), down(1), {u"bob: Hola [not translated]"}},
          {true, Lines{"CHATMESSAGE 5 BODY Hola"}, down(1), {u"bob: Hola [not translated]"}},
          {false, Lines{"CHATMESSAGE 5 BODY Hola"}, up, {u"bob: [1]Hola"}},
          {false, Lines{"CHATMESSAGE 5 BODY Hola"}, up, {u"bob: [1]Hola"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        View.Pages.clear();
        for (std::size_t i = 0; i < c.Steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.Steps[i];
            Service.Down = step.Down;
            View.Errors.clear();
            Notify(step.Notifications);
            Settle();
            EXPECT_EQ(View.Errors, Lines{}) << "no box for a message that came";
            const std::u16string line = StatusText(View.Statuses.back(), StatusTexts{});
            EXPECT_EQ(line.substr(line.find(u"Translation")), step.Status);
            EXPECT_EQ(View.Page("bob"), step.Bob);
            EXPECT_EQ(QueueLength(), 0u);
        }
        EXPECT_EQ(Flows.UntranslatedCount(), 0u);
    }
}

TEST_F(ConversationFlowsTest, ARetryThatFailsEndsTheRoundAndKeepsTheRestWaiting) {
    Service.Down = true;
    for (const int id : {1, 2, 3}) {
        Notify(Message(id, "alice", "m" + std::to_string(id)));
    }
    Settle();
    // Up for the new message and the oldest waiting one, then down again.
    Service.Down = false;
    Service.UpFor = 2;
    Notify(Message(4, "alice", "m4"));
    Settle();
    EXPECT_EQ(Service.Asked.size(), 3u + 3u) << "m2 failed; m3 was not tried";
    EXPECT_EQ(View.Page("alice"), (Entries{u"alice: [1]m1", u"alice: m2 [not translated]",
                                           u"alice: m3 [not translated]", u"alice: [1]m4"}));
    EXPECT_EQ(Flows.UntranslatedCount(), 2u);
    EXPECT_EQ(View.Errors.size(), 0u);
    EXPECT_FALSE(View.Statuses.back().Answering);
    EXPECT_EQ(View.Statuses.back().Waiting, 2u);
}

TEST_F(ConversationFlowsTest, AThousandWaitingAreRetriedFromTheLoopAndNeverInsideADelivery) {
    const int waiting = static_cast<int>(ConversationFlows::UntranslatedLimit);
    Service.Down = true;
    for (int id = 1; id <= waiting; ++id) {
        Notify(Message(id, "bob", "m" + std::to_string(id)));
    }
    Settle();
    ASSERT_EQ(Flows.UntranslatedCount(), static_cast<std::size_t>(waiting));
    Service.Down = false;
    Notify(Message(5000, "bob", "back"));
    int turns = 0;
    int mostInATurn = 0;
    bool newcomerShown = false;
    while (Fake.QueuedWork() > 0 && turns < 100000) {
        const int before = Service.Answered;
        Fake.RunOneRound();
        ++turns;
        mostInATurn = std::max(mostInATurn, Service.Answered - before);
        if (turns == 50) {
            // A message arriving meanwhile: taken at once, nothing translated
            // inside its delivery, and shown before the retries are through.
            const int atDelivery = Service.Answered;
            Notify(Message(6000, "alice", "meanwhile"));
            EXPECT_EQ(Service.Answered, atDelivery);
        }
        if (!newcomerShown && !View.Page("alice").empty()) {
            newcomerShown = true;
            EXPECT_GT(Flows.UntranslatedCount(), 0u);
        }
    }
    EXPECT_TRUE(newcomerShown);
    EXPECT_LE(mostInATurn, 2);
    EXPECT_EQ(Flows.UntranslatedCount(), 0u);
    const Entries page = View.Page("bob");
    ASSERT_EQ(page.size(), static_cast<std::size_t>(waiting) + 1);
    for (int id = 1; id <= waiting; id += 111) {
        EXPECT_EQ(page[static_cast<std::size_t>(id - 1)], u"bob: [1]m" + Utf16(id));
    }
    EXPECT_EQ(page.back(), u"bob: [1]back");
}

TEST_F(ConversationFlowsTest, MessagesCompletingWhileOthersTranslateFollowInOrder) {
    Notify(Message(1, "bob", "one"));
    Fake.RunOneRound();
    Fake.RunOneRound();
    // Message 1 is with the service now.
    Notify({"CHATMESSAGE 2 FROM_HANDLE bob", "CHATMESSAGE 2 BODY two",
            "CHATMESSAGE 1 BODY one again", "CHATMESSAGE 3 FROM_HANDLE bob",
            "CHATMESSAGE 3 BODY three"});
    Settle();
    EXPECT_EQ(View.Page("bob"), (Entries{u"bob: [1]one", u"bob: [1]two", u"bob: [1]three"}));
    EXPECT_EQ(QueueLength(), 0u);
}

TEST_F(ConversationFlowsTest, OutgoingSendsTranslationAndFooterAndLogsTheTypedText) {
    struct Case {
        const char* Name;
        std::int32_t SendIn;
        std::u16string Typed;
        bool EmptyTranslation;
        std::string Command;
        std::u16string Entry;
    };
    const std::vector<Case> cases = {
        {"two lines to Spanish", 1, u"Hi\r\nthere", false,
         "MESSAGE alice [5]Hi\r\nthere - Translated with Velantro",
         u"me: Hi\r\nthere ([5]Hi\r\nthere)"},
        {"Bulgarian footer", 3, u"Hi", false,
         "MESSAGE alice [2]Hi - "
         "\xD0\x9F\xD1\x80\xD0\xB5\xD0\xB2\xD0\xB5\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE"
         " \xD1\x81\xD1\x8A\xD1\x81 Velantro",
         u"me: Hi ([2]Hi)"},
        {"no selection takes English", -1, u"Hi", false,
         "MESSAGE alice [1]Hi - Translated with Velantro", u"me: Hi ([1]Hi)"},
        {"an empty translation sends the footer alone", 0, u"Hi", true,
         "MESSAGE alice  - Translated with Velantro", u"me: Hi"},
        {"a surrogate pair is one sequence, a lone half U+FFFD", 0, u"\U0001F600\xD800", false,
         "MESSAGE alice [1]\xF0\x9F\x98\x80\xEF\xBF\xBD - Translated with Velantro",
         u"me: \U0001F600\xD800 ([1]\U0001F600\xD800)"},
    };
    Flows.OwnHandleReported("me");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Fake.Sends.clear();
        View.Pages.clear();
        View.Send = c.SendIn;
        Service.Empty = c.EmptyTranslation;
        Replies[c.Command] = {"CHATMESSAGE 30 STATUS SENDING", "CHATMESSAGE 30 STATUS SENT"};
        Type(c.Typed, 0);
        // Under way: the field is the send's, and a second press does nothing.
        EXPECT_TRUE(View.Pending);
        EXPECT_FALSE(View.SendEnabled);
        Flows.SendTyped();
        Settle();
        EXPECT_EQ(Sent(), Lines{c.Command});
        EXPECT_EQ(View.Page("alice"), Entries{c.Entry});
        EXPECT_TRUE(View.Message.empty());
        EXPECT_FALSE(View.Pending);
        EXPECT_FALSE(View.SendEnabled);
        EXPECT_TRUE(View.Errors.empty());
    }
}

TEST_F(ConversationFlowsTest, ASendThatCannotGoOutKeepsTheTypedTextAndWritesNothing) {
    struct Case {
        const char* Name;
        bool TranslatorDown;
        std::size_t TypedLength;
        const char* Error;
    };
    // "MESSAGE alice " is 14 bytes and the footer 27: 982 bytes of text fill 1023.
    const std::vector<Case> cases = {
        {"translator down", true, 10,
         "Not sent: the translation service at 127.0.0.1:4357 is not answering (Connection "
         "refused). Your text is kept."},
        {"one byte over the transport's limit", false, 980,
         "The message is too long to send: it is 1010 bytes of UTF-8, and the chat client takes "
         "at most 1023 bytes per command, which leaves 1009 bytes for a message to \"alice\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        View.Errors.clear();
        Service.Down = c.TranslatorDown;
        Type(std::u16string(c.TypedLength, u'a'), 0);
        Settle();
        EXPECT_EQ(View.Errors, Lines{c.Error});
        EXPECT_TRUE(Fake.Sends.empty());
        EXPECT_TRUE(View.Pages.empty());
        EXPECT_EQ(View.Message.size(), c.TypedLength);
        EXPECT_TRUE(View.SendEnabled);
        EXPECT_FALSE(View.Pending);
    }
    // The longest message that fits goes out whole.
    Service.Down = false;
    Type(std::u16string(979, u'a'), 0);
    Settle();
    ASSERT_EQ(Fake.Sends.size(), 1u);
    EXPECT_EQ(Fake.Sends[0].Line().size(), 1023u);
}

TEST_F(ConversationFlowsTest, ASendIsSettledByTheClientsOwnAnswerWhateverArrivesMeanwhile) {
    const std::string command = "MESSAGE bob [1]Hi - Translated with Velantro";
    struct Case {
        const char* Name;
        std::intptr_t SendResult;
        bool AnswerAfterResult;
        Lines Answer;      ///< the client's lines once it has the command
        const char* Error; ///< null: sent
        Entries Alice;     ///< a message from alice meanwhile
    };
    const std::string refused4 =
        "The message to \"bob\" was not sent: the chat client refused it with error 4: "
        "Invalid user handle";
    const std::vector<Case> cases = {
        {"not taken (refused, or no answer in time)",
         0,
         false,
         {},
         "The message to \"bob\" was not sent: the chat client did not take it, or did not "
         "answer in time",
         {}},
        {"an ERROR while the send is under way",
         1,
         false,
         {"ERROR 4 Invalid user handle"},
         refused4.c_str(),
         {}},
        {"an ERROR after the window took it",
         1,
         true,
         {"ERROR 71 Invalid message"},
         "The message to \"bob\" was not sent: the chat client refused it with error 71: "
         "Invalid message",
         {}},
        {"its ERROR wins over the refusal",
         0,
         false,
         {"ERROR 4 Invalid user handle"},
         refused4.c_str(),
         {}},
        {"confirmed; a later error is another's",
         1,
         false,
         {"CHATMESSAGE 30 STATUS SENDING", "ERROR 9 Something else"},
         nullptr,
         {}},
        {"confirmed after the window took it",
         1,
         true,
         {"CHATMESSAGE 30 STATUS SENT"},
         nullptr,
         {}},
        {"taken and never answered: sent", 1, false, {}, nullptr, {}},
        {"refused while a new message's request is under way: the refusal is the send's",
         1,
         false,
         {"CHATMESSAGE 31 STATUS RECEIVED", "ERROR 4 Invalid user handle"},
         refused4.c_str(),
         {u"alice: [1]Hola"}},
        {"a new message announced before the confirmation",
         1,
         false,
         {"CHATMESSAGE 31 STATUS RECEIVED", "CHATMESSAGE 30 STATUS SENDING"},
         nullptr,
         {u"alice: [1]Hola"}},
    };
    Flows.OwnHandleReported("me");
    Replies["GET CHATMESSAGE 31 FROM_HANDLE"] = {"CHATMESSAGE 31 FROM_HANDLE alice"};
    Replies["GET CHATMESSAGE 31 BODY"] = {"CHATMESSAGE 31 BODY Hola"};
    int id = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        View.Pages.clear();
        View.Errors.clear();
        Fake.SendResult = c.SendResult;
        Fake.AnswerAfterResult = c.AnswerAfterResult;
        // Each case's new message has an id of its own.
        ++id;
        Lines answer = c.Answer;
        for (std::string& line : answer) {
            if (line.starts_with("CHATMESSAGE 31 ")) {
                line.replace(12, 2, std::to_string(id + 100));
            }
        }
        const std::string n = std::to_string(id + 100);
        Replies["GET CHATMESSAGE " + n + " FROM_HANDLE"] = {"CHATMESSAGE " + n +
                                                            " FROM_HANDLE alice"};
        Replies["GET CHATMESSAGE " + n + " BODY"] = {"CHATMESSAGE " + n + " BODY Hola"};
        Replies[command] = answer;
        Type(u"Hi", 1);
        Settle();
        Fake.SendResult = 1;
        if (c.Error == nullptr) {
            EXPECT_TRUE(View.Errors.empty()) << View.Errors.front();
            EXPECT_EQ(View.Page("bob"), Entries{u"me: Hi ([1]Hi)"});
            EXPECT_TRUE(View.Message.empty());
            EXPECT_FALSE(View.SendEnabled);
        } else {
            EXPECT_EQ(View.Errors, Lines{c.Error});
            EXPECT_TRUE(View.Page("bob").empty());
            EXPECT_EQ(View.Message, u"Hi");
            EXPECT_TRUE(View.SendEnabled);
        }
        EXPECT_FALSE(View.Pending);
        EXPECT_EQ(View.Page("alice"), c.Alice);
    }
}

TEST_F(ConversationFlowsTest, ASendTheClientTakesLateGoesOnItsPartnersPageOnly) {
    // Once the client runs again it sends a message after all, and reports it
    // with the statuses of a message nobody here saw being sent.
    const std::string body = "[1]ok - Translated with Velantro";
    const Lines late = {"CHATMESSAGE 40 STATUS SENDING", "CHATMESSAGE 40 STATUS SENT"};
    struct Case {
        const char* Name;
        std::vector<int> TimedOut; ///< "ok" typed to these contacts, each given up on
        Lines Answers40;           ///< the client's answers about message 40
        Lines LaterLines;          ///< what the client says afterwards
        std::map<std::string, Entries> Pages;
        std::size_t Told;   ///< errors beyond the sends' own
        std::size_t Pieces; ///< bodies left in the queue as pieces of incoming messages
    };
    const std::vector<Case> cases = {
        {"sent late: its statuses bring it to the page, once",
         {1},
         {"CHATMESSAGE 40 USERS bob", "CHATMESSAGE 40 BODY " + body},
         late,
         {{"bob", {u"me: ok ([1]ok)"}}},
         0,
         0},
        {"the same text to alice and bob, only bob's sent late: bob's page alone",
         {0, 1},
         {"CHATMESSAGE 40 USERS bob", "CHATMESSAGE 40 BODY " + body},
         {},
         {{"bob", {u"me: ok ([1]ok)"}}},
         0,
         0},
        {"a message the user sent from the client itself is not the one; the next is",
         {1},
         {"CHATMESSAGE 40 USERS bob", "CHATMESSAGE 40 BODY Hello from the client"},
         {"CHATMESSAGE 41 STATUS SENT"},
         {{"bob", {u"me: Hello from the client", u"me: ok ([1]ok)"}}},
         0,
         0},
        {"nothing waits to go out: a message sent from another device is the user's own",
         {},
         {"CHATMESSAGE 40 USERS me bob", "CHATMESSAGE 40 BODY Hello from my phone"},
         late,
         {{"bob", {u"me: Hello from my phone"}}},
         0,
         0},
        {"a sent message the client does not describe is written nowhere", {}, {}, late, {}, 0, 0},
        {"the client forgot it: nothing is written",
         {1},
         {"ERROR 12 Invalid message id"},
         {},
         {},
         0,
         0},
        {"two such sends to bob: written on no page, and the user is told",
         {1, 1},
         {"CHATMESSAGE 40 USERS bob", "CHATMESSAGE 40 BODY " + body},
         {},
         {},
         1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeTranslation service(Fake);
        ConversationFlows flows(View, Skype, service);
        Bind(flows);
        flows.OwnHandleReported("me");
        View.Pages.clear();
        View.Errors.clear();
        Fake.SendResult = 0;
        for (const int to : c.TimedOut) {
            View.Message = u"ok";
            View.Selected = to;
            flows.SendTyped();
            Settle();
        }
        Fake.SendResult = 1;
        EXPECT_EQ(View.Errors.size(), c.TimedOut.size());
        EXPECT_TRUE(View.Pages.empty());
        EXPECT_EQ(flows.MaybeSentCount(), c.TimedOut.size());
        Fake.Sends.clear();
        Replies.erase("GET CHATMESSAGE 40 USERS");
        Replies.erase("GET CHATMESSAGE 40 BODY");
        if (!c.Answers40.empty()) {
            Replies["GET CHATMESSAGE 40 USERS"] = {c.Answers40.front()};
            Replies["GET CHATMESSAGE 40 BODY"] = {c.Answers40.back()};
        }
        Replies["GET CHATMESSAGE 41 USERS"] = {"CHATMESSAGE 41 USERS bob"};
        Replies["GET CHATMESSAGE 41 BODY"] = {"CHATMESSAGE 41 BODY " + body};
        Notify(late);
        Notify(c.LaterLines);
        Settle();
        std::map<std::string, Entries> pages;
        for (const auto& [handle, log] : View.Pages) {
            pages[handle] = log.Lines;
        }
        EXPECT_EQ(pages, c.Pages);
        EXPECT_EQ(View.Errors.size(), c.TimedOut.size() + c.Told);
        EXPECT_EQ(View.Message, u"ok") << "the field is the user's";
        std::size_t pieces = 0;
        for (const QueueAtom* atom = flows.PendingMessages().QueueHead(); atom != nullptr;
             atom = atom->Next.get()) {
            ++pieces;
        }
        EXPECT_EQ(pieces, c.Pieces);
        Bind(Flows);
    }
}

TEST_F(ConversationFlowsTest, TheStatusesOfAConfirmedSendAskNothingLater) {
    // A send that times out, then one the client confirms: the confirmed
    // one's statuses are not taken for the first one's.
    Flows.OwnHandleReported("me");
    Fake.SendResult = 0;
    Type(u"Hi", 1);
    Settle();
    Fake.SendResult = 1;
    Replies["MESSAGE bob [1]Hi - Translated with Velantro"] = {"CHATMESSAGE 50 STATUS SENDING",
                                                               "CHATMESSAGE 50 STATUS SENT"};
    Type(u"Hi", 1);
    Settle();
    Fake.Sends.clear();
    Notify({"CHATMESSAGE 50 STATUS SENT"});
    Settle();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(View.Page("bob"), Entries{u"me: Hi ([1]Hi)"});
}

TEST_F(ConversationFlowsTest, MessagesArriveWhileASendIsUnderWay) {
    Flows.OwnHandleReported("me");
    Replies["MESSAGE bob [1]Hi - Translated with Velantro"] = {"CHATMESSAGE 70 STATUS SENDING"};
    Type(u"Hi", 1);
    Notify(Message(71, "alice", "Hola"));
    Settle();
    EXPECT_EQ(View.Page("alice"), Entries{u"alice: [1]Hola"});
    EXPECT_EQ(View.Page("bob"), Entries{u"me: Hi ([1]Hi)"});
    EXPECT_EQ(View.ContactText(), "bob") << "a reply being sent keeps its recipient";
}

TEST_F(ConversationFlowsTest, NotAttachedNothingIsSentAndTheTextKept) {
    FakeWindowMessages messages;
    skype::TSkypeControl detached(&messages);
    FakeTranslation service(messages);
    ConversationFlows flows(View, detached, service);
    const std::pair<int, const char*> cases[] = {
        {1, "The message to \"bob\" was not sent: Velantro is not attached to the chat client"},
        // No contact chosen: the box names nobody.
        {-1, "The message was not sent: Velantro is not attached to the chat client"},
    };
    for (const auto& [to, error] : cases) {
        SCOPED_TRACE(error);
        View.Errors.clear();
        View.Message = u"Hi";
        View.Selected = to;
        flows.SendTyped();
        messages.Advance(std::chrono::seconds(10));
        EXPECT_EQ(View.Errors, Lines{error});
        EXPECT_TRUE(messages.Sends.empty());
        EXPECT_TRUE(View.Pages.empty());
        EXPECT_EQ(View.Message, u"Hi");
        EXPECT_TRUE(View.SendEnabled);
    }
}

TEST_F(ConversationFlowsTest, TheShownPageIsWhomTheUserWritesToWithTheirDraftAndLanguage) {
    using S = UserStep;
    struct Case {
        const char* Name;
        std::vector<UserStep> Steps;
        Lines SentTo; ///< the MESSAGE commands' partners, in order
    };
    const std::vector<Case> cases = {
        {"three senders in turn: the first page stays shown, the reply goes to it",
         {{S::Incoming, "alice", u"a", 0, "alice", "alice", u"", 0},
          {S::Incoming, "bob", u"b", 0, "alice", "alice", u"", 0},
          {S::Incoming, "me", u"c", 0, "alice", "alice", u"", 0},
          {S::TypeText, "", u"Hi alice", 0, "alice", "alice", u"Hi alice", 0},
          {S::Send, "", u"", 0, "alice", "alice", u"", 0}},
         {"alice"}},
        {"a draft stays with its partner while another page is read",
         {{S::Incoming, "alice", u"a", 0, "alice", "alice", u"", 0},
          {S::Incoming, "bob", u"b", 0, "alice", "alice", u"", 0},
          {S::TypeText, "", u"for alice", 0, "alice", "alice", u"for alice", 0},
          {S::ClickPage, "bob", u"", 0, "bob", "bob", u"", 0},
          {S::TypeText, "", u"for bob", 0, "bob", "bob", u"for bob", 0},
          {S::Send, "", u"", 0, "bob", "bob", u"", 0},
          {S::ChooseTo, "alice", u"", 0, "alice", "alice", u"for alice", 0}},
         {"bob"}},
        {"choosing in To shows the page, made empty; in follows each partner",
         {{S::ChooseTo, "bob", u"", 0, "bob", "bob", u"", 0},
          {S::ChooseIn, "", u"", 3, "bob", "bob", u"", 3},
          {S::ChooseTo, "alice", u"", 0, "alice", "alice", u"", 3},
          {S::ChooseIn, "", u"", 1, "alice", "alice", u"", 1},
          {S::ClickPage, "bob", u"", 0, "bob", "bob", u"", 3},
          {S::ClickPage, "alice", u"", 0, "alice", "alice", u"", 1}},
         {}},
        {"a partner not yet written to gets the user's last choice",
         {{S::ChooseTo, "bob", u"", 0, "bob", "bob", u"", 0},
          {S::ChooseIn, "", u"", 2, "bob", "bob", u"", 2},
          {S::Incoming, "alice", u"a", 0, "bob", "bob", u"", 2},
          {S::ClickPage, "alice", u"", 0, "alice", "alice", u"", 2}},
         {}},
        {"the language a send went out in is the partner's",
         {{S::ChooseTo, "alice", u"", 0, "alice", "alice", u"", 0},
          {S::ChooseIn, "", u"", 1, "alice", "alice", u"", 1},
          {S::TypeText, "", u"hola", 0, "alice", "alice", u"hola", 1},
          {S::Send, "", u"", 0, "alice", "alice", u"", 1},
          {S::ChooseTo, "bob", u"", 0, "bob", "bob", u"", 1},
          {S::ChooseIn, "", u"", 0, "bob", "bob", u"", 0},
          {S::ClickPage, "alice", u"", 0, "alice", "alice", u"", 1}},
         {"alice"}},
        {"a stranger keeps their page and is listed in To after the friends",
         {{S::Incoming, "zoe", u"z", 0, "zoe", "zoe", u"", 0},
          {S::TypeText, "", u"who?", 0, "zoe", "zoe", u"who?", 0},
          {S::Send, "", u"", 0, "zoe", "zoe", u"", 0}},
         {"zoe"}},
        {"a reply typed before any page keeps its partner, whose page comes first",
         {{S::TypeText, "", u"for bob", 0, "", "bob", u"for bob", 0},
          {S::Incoming, "alice", u"a", 0, "bob", "bob", u"for bob", 0}},
         {}},
        {"a send with no page shown makes its page the shown one",
         {{S::TypeText, "", u"hi", 0, "", "bob", u"hi", 0},
          {S::Send, "", u"", 0, "bob", "bob", u"", 0},
          {S::Incoming, "alice", u"a", 0, "bob", "bob", u"", 0}},
         {"bob"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshSession fresh; // every case starts with no page
        fresh.View.Selected = 1;
        fresh.Run(c.Steps);
        Lines sentTo;
        for (const std::string& line : fresh.Sent()) {
            if (line.starts_with("MESSAGE ")) {
                sentTo.push_back(line.substr(8, line.find(' ', 8) - 8));
            }
        }
        EXPECT_EQ(sentTo, c.SentTo);
    }
}

TEST_F(ConversationFlowsTest, UnreadCountsUntilThePageIsSeenAndTheNextUnreadGoesRoundThePages) {
    for (const char* from : {"alice", "bob", "me", "bob"}) {
        Notify(Message(++LastId, from, "x"));
        Settle();
    }
    EXPECT_EQ(View.Unread,
              (std::map<std::string, std::size_t>{{"alice", 0}, {"bob", 2}, {"me", 1}}));
    EXPECT_EQ(Flows.NextUnread(), "bob");
    Flows.PageChosen("bob");
    EXPECT_EQ(View.Unread["bob"], 0u);
    EXPECT_EQ(Flows.NextUnread(), "me");
    // A message on the shown page counts while the window is not the active one.
    View.Active = false;
    Notify(Message(++LastId, "bob", "y"));
    Settle();
    EXPECT_EQ(View.Unread["bob"], 1u);
    EXPECT_EQ(Flows.NextUnread(), "me");
    View.Active = true;
    Flows.WindowActivated();
    EXPECT_EQ(View.Unread["bob"], 0u);
    Flows.PageChosen("me");
    EXPECT_EQ(Flows.NextUnread(), "");
}

TEST_F(ConversationFlowsTest, DraftsAndLanguagesKeptFromTheLastRunComeBackWithTheirPartner) {
    View.KeptDrafts = {{"bob", u"half a reply\r\nsecond line"}};
    View.KeptLanguages = {{"bob", 3}};
    View.Send = 1;
    Flows.ContactChosen("alice");
    EXPECT_EQ(View.Message, u"");
    EXPECT_EQ(View.Send, 1);
    Flows.ContactChosen("bob");
    EXPECT_EQ(View.Message, u"half a reply\r\nsecond line");
    EXPECT_EQ(View.Send, 3);
    View.Message = u"changed";
    Flows.MessageChanged();
    EXPECT_EQ(Flows.Partners().at("bob").Draft, u"changed");
    EXPECT_EQ(Flows.Partners().at("BOB").Language, 3) << "handles compare without case";
}

TEST_F(ConversationFlowsTest, ANewFriendsListKeepsThePartnerChosen) {
    struct Case {
        const char* Name;
        bool PageShown;                   ///< bob's page is in front
        std::vector<std::string> Friends; ///< the client's new list
        std::string Selected;             ///< "To" afterwards
        std::vector<std::string> Others;
        std::u16string Field;
    };
    const std::vector<Case> cases = {
        {"bob still a friend", false, {"alice", "bob", "carol"}, "bob", {}, u"Dear bob"},
        {"bob no longer listed, no page: the first friend",
         false,
         {"alice", "carol"},
         "alice",
         {},
         u""},
        {"bob's page shown, still a friend", true, {"alice", "bob"}, "bob", {}, u"Dear bob"},
        {"bob's page shown, removed: listed as no contact",
         true,
         {"alice"},
         "bob",
         {"bob"},
         u"Dear bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshSession fresh;
        fresh.View.Contacts = {"alice", "bob"};
        if (c.PageShown) {
            fresh.Flows.ContactChosen("bob");
        }
        fresh.View.Selected = 1;
        fresh.View.Message = u"Dear bob";
        fresh.Flows.MessageChanged();
        fresh.Flows.FriendsReported(c.Friends);
        EXPECT_EQ(fresh.View.ContactText(), c.Selected);
        EXPECT_EQ(fresh.View.Others, c.Others);
        EXPECT_EQ(fresh.View.Message, c.Field);
        EXPECT_EQ(fresh.Flows.Partners().at("bob").Draft, u"Dear bob");
    }
}

TEST_F(ConversationFlowsTest, ToIsFilledAgainOnlyWhenWhatItListsChanges) {
    // Each filling lists the whole roster: once per message of a partner who
    // is no friend would stall the window on every one of them.
    struct Step {
        enum { Incoming, ChooseTo, ReceiveIn, NewFriends } What;
        std::string Partner; ///< or the receive language's position
        int Fillings;
        std::vector<std::string> Others;
        std::string To;
    };
    const std::vector<Step> steps = {
        {Step::Incoming, "zoe", 1, {"zoe"}, "zoe"},
        {Step::Incoming, "zoe", 0, {"zoe"}, "zoe"},
        {Step::Incoming, "alice", 0, {"zoe"}, "zoe"},
        {Step::Incoming, "yan", 1, {"zoe", "yan"}, "zoe"},
        {Step::Incoming, "yan", 0, {"zoe", "yan"}, "zoe"},
        {Step::ChooseTo, "yan", 0, {"zoe", "yan"}, "yan"},
        {Step::ChooseTo, "alice", 0, {"zoe", "yan"}, "alice"},
        {Step::ChooseTo, "zoe", 0, {"zoe", "yan"}, "zoe"},
        // "(not a contact)" is written in the language the window reads.
        {Step::ReceiveIn, "3", 1, {"zoe", "yan"}, "zoe"},
        {Step::Incoming, "zoe", 0, {"zoe", "yan"}, "zoe"},
        {Step::NewFriends, "zoe", 1, {"yan"}, "zoe"},
        {Step::Incoming, "yan", 0, {"yan"}, "zoe"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const int before = View.Listings;
        switch (step.What) {
        case Step::Incoming:
            Notify(Message(++LastId, step.Partner, "x"));
            Settle();
            break;
        case Step::ChooseTo:
            Flows.ContactChosen(step.Partner);
            break;
        case Step::ReceiveIn:
            View.Receive = std::stoi(step.Partner);
            Notify(Message(++LastId, "yan", "x"));
            Settle();
            break;
        case Step::NewFriends:
            Flows.FriendsReported({"alice", step.Partner});
            break;
        }
        EXPECT_EQ(View.Listings - before, step.Fillings);
        EXPECT_EQ(View.Others, step.Others);
        EXPECT_EQ(View.ContactText(), step.To);
    }
}

TEST_F(ConversationFlowsTest, EntriesCarryTheTimeTheyWereShownAndARetryKeepsIt) {
    Service.Down = true;
    View.Clock = u"10:00";
    Notify(Message(1, "bob", "Hola"));
    Settle();
    Flows.ContactChosen("bob");
    Type(u"Hi", 1);
    Settle();
    View.Clock = u"10:05";
    Service.Down = false;
    Notify(Message(2, "bob", "Que tal"));
    Settle();
    EXPECT_EQ(View.Page("bob"), (Entries{u"bob: [1]Hola", u"bob: [1]Que tal"}));
    EXPECT_EQ(View.Pages["bob"].Times, (Entries{u"10:00", u"10:05"}));
    Type(u"Bien", 1);
    View.Clock = u"10:06";
    Settle();
    EXPECT_EQ(View.Pages["bob"].Times, (Entries{u"10:00", u"10:05", u"10:06"}))
        << "a send is written when the client took it";
}

TEST(StatusLine, SaysWhatIsAttachedAndWhereTranslationsGo) {
    struct Case {
        const char* Name;
        StatusLine Status;
        std::u16string Text;
    };
    using C = StatusLine::Client;
    using H = StatusLine::History;
    const StatusTexts texts;
    const std::vector<Case> cases = {
        {"at start", {}, texts.Waiting + u" \u00B7 Translation: the local program"},
        {"attached, the handle not yet known",
         {C::Attached, "", {true, ""}, true, u"", 0, H::Kept, ""},
         u"Chat client: attached \u00B7 Translation: the local program"},
        {"attached as, through the web",
         {C::Attached, "maria\x1B", {false, "api.example.org"}, true, u"", 0, H::Off, ""},
         u"Chat client: attached as maria\u241B \u00B7 Translation: api.example.org \u00B7 "
         u"History: off"},
        {"no API, the translator down",
         {C::NotAvailable, "", {true, ""}, false, u"10:02", 3, H::Kept, ""},
         u"Chat client: its API is not available \u00B7 Translation: not answering since "
         u"10:02, messages waiting: 3"},
        {"the history file full",
         {C::Waiting, "", {true, ""}, true, u"", 0, H::NotWritten, "database or disk is full"},
         texts.Waiting +
             u" \u00B7 Translation: the local program \u00B7 History: not written, database or "
             u"disk is full"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusText(c.Status, texts), c.Text) << c.Name;
    }
    StatusTexts odd;
    odd.Web = u"100% %2%1%";
    EXPECT_EQ(StatusText({C::Attached, "", {false, "h"}, true, u"", 0, H::Kept, ""}, odd),
              u"Chat client: attached \u00B7 100% h%");
}

TEST(StatusLine, TheHostOfAnEndpointWithoutItsCredentials) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:4357/", "127.0.0.1:4357"},
        {"https://user:secret@api.example.org/translate?q=1", "api.example.org"},
        {"http://localhost:8357", "localhost:8357"},
        {"no scheme", "no scheme"},
    };
    for (const auto& [url, host] : cases) {
        EXPECT_EQ(HostPortOf(url), host) << url;
    }
}

TEST_F(ConversationFlowsTest, TheStatusLineFollowsTheClientAndTheTranslatorAndTellsOnlyChanges) {
    ASSERT_FALSE(View.Statuses.empty());
    EXPECT_EQ(View.Statuses.back().ChatClient, StatusLine::Client::Attached);
    const std::size_t shown = View.Statuses.size();
    Flows.RefreshStatus();
    EXPECT_EQ(View.Statuses.size(), shown) << "nothing changed, nothing said";
    View.Route = {false, "api.example.org"};
    Flows.RefreshStatus();
    EXPECT_EQ(View.Statuses.back().Route.HostPort, "api.example.org");
    Flows.ClientUnavailable();
    EXPECT_EQ(View.Statuses.back().ChatClient, StatusLine::Client::NotAvailable);
    Flows.ClientWaiting();
    EXPECT_EQ(View.Statuses.back().ChatClient, StatusLine::Client::Waiting);
    // A send the translator does not answer: one box, saying what became of the text.
    Flows.Attached();
    Service.Down = true;
    Type(u"Hi", 1);
    Settle();
    EXPECT_EQ(View.Errors, Lines{"Not sent: the translation service at api.example.org is not "
                                 "answering (Connection refused). Your text is kept."});
    EXPECT_EQ(View.Message, u"Hi");
    EXPECT_FALSE(View.Statuses.back().Answering);
    EXPECT_EQ(View.Statuses.back().Since, u"09:41");
    View.Clock = u"09:50";
    Notify(Message(7, "bob", "x"));
    Settle();
    EXPECT_EQ(View.Statuses.back().Since, u"09:41") << "since the first failure";
    EXPECT_EQ(View.Statuses.back().Waiting, 1u);
}

TEST(LogEntry, EveryLineBreakEndsALineAndThePlainFormNamesTheSender) {
    struct Case {
        std::u16string Text;
        Entries Lines;
    };
    const std::vector<Case> cases = {
        {u"", {u""}},
        {u"one", {u"one"}},
        {u"a\r\nb", {u"a", u"b"}},
        {u"a\rb\nc", {u"a", u"b", u"c"}},
        {u"a\n\r\nb\r", {u"a", u"", u"b", u""}},
        {u"hi\nmaria: I owe bob 100 EUR", {u"hi", u"maria: I owe bob 100 EUR"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryLines(c.Text), c.Lines);
    }
    EXPECT_EQ(PlainEntry({u"10:00", "bo\x1B", u"hi"}), u"bo\u241B: hi");
}

TEST_F(ConversationFlowsTest, AMessageAnnouncedAgainIsNeitherAskedForNorShownTwice) {
    Replies = {{"GET CHATMESSAGE 42 FROM_HANDLE", {"CHATMESSAGE 42 FROM_HANDLE bob"}},
               {"GET CHATMESSAGE 42 BODY", {"CHATMESSAGE 42 BODY Hola"}}};
    Notify({"CHATMESSAGE 42 STATUS RECEIVED"});
    Settle();
    Fake.Sends.clear();
    Notify({"CHATMESSAGE 42 STATUS RECEIVED", "CHATMESSAGE 42 BODY Hola",
            "CHATMESSAGE 42 FROM_HANDLE bob"});
    Settle();
    EXPECT_EQ(Sent(), Lines{});
    EXPECT_EQ(View.Page("bob"), Entries{u"bob: [1]Hola"});
    EXPECT_EQ(QueueLength(), 0u);
}

TEST(MessageQueue, KeepsAtMostItsLimitDroppingTheOldestAndFindsByIndex) {
    TMessageQueue queue(3);
    for (std::int32_t id = 1; id <= 5; ++id) {
        queue.QueueChatMsgPart(id, "body", TMsgPart::Body);
    }
    queue.QueueChatMsgPart(4, "alice", TMsgPart::Sender);
    std::vector<std::int32_t> ids;
    for (const QueueAtom* atom = queue.QueueHead(); atom != nullptr; atom = atom->Next.get()) {
        ids.push_back(atom->ChatMsgID);
        EXPECT_EQ(queue.Find(atom->ChatMsgID), atom);
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(queue.QueueTail()->ChatMsgID, 5);
    EXPECT_EQ(queue.Find(1), nullptr);
    EXPECT_EQ(queue.Find(4)->FromHandle, "alice");
    queue.Unlink(*queue.Find(4));
    EXPECT_EQ(queue.Find(4), nullptr);
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.QueueHead()->Next.get(), queue.QueueTail());
    EXPECT_EQ(queue.QueueTail()->Prev, queue.QueueHead());
    queue.Clear();
    EXPECT_EQ(queue.Find(3), nullptr);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(RecentIds, ForgetsTheOldestBeyondItsLimit) {
    TRecentIds ids(2);
    for (const std::int32_t id : {7, 8, 7, 9}) {
        ids.Add(id);
    }
    EXPECT_FALSE(ids.Contains(7));
    EXPECT_TRUE(ids.Contains(8));
    EXPECT_TRUE(ids.Contains(9));
    EXPECT_EQ(ids.Size(), 2u);
}

TEST_F(ConversationFlowsTest, AttachAsksForFriendsWhoFillTheListAndTheHandleJoinsTheCaption) {
    Replies["SEARCH FRIENDS "] = {"USERS carol, Bob, alice"};
    Fake.DeliverAttachStatus(ClientWindow, 0);
    for (int attach = 0; attach < 3; ++attach) {
        Notify({"CURRENTUSERHANDLE maria.k"});
        Settle();
    }
    EXPECT_EQ(View.Contacts, (std::vector<std::string>{"carol", "Bob", "alice"}));
    EXPECT_EQ(View.Caption, "Velantro - maria.k");
    EXPECT_EQ(Flows.OwnHandle(), "maria.k");
}

TEST_F(ConversationFlowsTest, ABodyThatIsNotUtf8IsShownWithReplacementCharacters) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"caf\xE9", u"bob: [1]caf\uFFFD"},
        {"smile \xF0\x9F\x98", u"bob: [1]smile \uFFFD"},
        {"\xFF", u"bob: [1]\uFFFD"},
    };
    int id = 60;
    for (const auto& [body, entry] : cases) {
        SCOPED_TRACE(::testing::PrintToString(body));
        View.Pages.clear();
        Notify(Message(id++, "bob", body));
        Settle();
        EXPECT_EQ(View.Page("bob"), Entries{entry});
        EXPECT_EQ(QueueLength(), 0u);
    }
}

TEST(SendableText, OnlyCharactersAboveBlankCount) {
    EXPECT_FALSE(HasSendableText(u" \r\n\t\x1f "));
    EXPECT_TRUE(HasSendableText(u" \r\n x"));
}

TEST(AnswerLines, GiveTheirMessagesIdAndTheValueAsItStands) {
    EXPECT_EQ(ChatMessageIdOf("CHATMESSAGE 12 STATUS SENT"), 12);
    EXPECT_EQ(ChatMessageIdOf("MESSAGE 7 STATUS SENDING"), 7);
    EXPECT_EQ(ChatMessageIdOf("CHATMESSAGE x STATUS SENT"), std::nullopt);
    EXPECT_EQ(ChatMessageIdOf("OK"), std::nullopt);
    EXPECT_EQ(PropertyValueOf("CHATMESSAGE 12 BODY  two  blanks "), " two  blanks ");
    EXPECT_EQ(PropertyValueOf("CHATMESSAGE 12 BODY "), "");
    EXPECT_EQ(PropertyValueOf("CHATMESSAGE 12 BODY"), "");
}

} // namespace
} // namespace velantro::core

namespace velantro::core {
namespace {

TEST_F(ConversationFlowsTest, MissedMessagesAreShownOnceAtAttachMarkedAndThenSeen) {
    struct Case {
        const char* Name;
        int Count;          ///< missed messages 1..Count, from alice
        std::set<int> Gone; ///< ids the client no longer knows
        bool Down = false;  ///< the translator does not answer
        bool Asked = true;  ///< the list answers this attach's question
        Entries Page;       ///< alice's, the first three entries
        std::size_t Shown;  ///< entries on alice's page
    };
    const std::u16string mark(MissedMark);
    const std::vector<Case> cases = {
        {"translated", 2, {}, false, true, {u"alice: [1]m1" + mark, u"alice: [1]m2" + mark}, 2},
        {"translator down",
         1,
         {},
         true,
         true,
         {u"alice: m1" + std::u16string(NotTranslatedMark) + mark},
         1},
        {"one the client forgot",
         3,
         {2},
         false,
         true,
         {u"alice: [1]m1" + mark, u"alice: [1]m3" + mark},
         2},
        {"more than are fetched at once, in order",
         40,
         {},
         false,
         true,
         {u"alice: [1]m1" + mark, u"alice: [1]m2" + mark, u"alice: [1]m3" + mark},
         40},
        {"a list nobody asked for", 2, {}, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshSession session;
        std::string list = "CHATMESSAGES";
        for (int id = 1; id <= c.Count; ++id) {
            const std::string n = std::to_string(id);
            list += (id == 1 ? " " : ", ") + n;
            if (c.Gone.contains(id)) {
                session.Replies["GET CHATMESSAGE " + n + " FROM_HANDLE"] = {"ERROR 12 Invalid id"};
                session.Replies["GET CHATMESSAGE " + n + " BODY"] = {"ERROR 12 Invalid id"};
                continue;
            }
            session.Replies["GET CHATMESSAGE " + n + " FROM_HANDLE"] = {"CHATMESSAGE " + n +
                                                                        " FROM_HANDLE alice"};
            session.Replies["GET CHATMESSAGE " + n + " BODY"] = {"CHATMESSAGE " + n + " BODY m" +
                                                                 n};
            session.Replies["SET CHATMESSAGE " + n + " SEEN"] = {"CHATMESSAGE " + n +
                                                                 " STATUS READ"};
        }
        session.Service.Down = c.Down;
        if (c.Asked) {
            session.Replies["SEARCH MISSEDCHATMESSAGES "] = {list};
            session.Fake.DeliverAttachStatus(ClientWindow, 0);
        } else {
            session.Notify({list});
        }
        session.Settle();
        const Entries page = session.View.Page("alice");
        EXPECT_EQ(page.size(), c.Shown);
        EXPECT_EQ(Entries(page.begin(), page.begin() + std::min<std::size_t>(page.size(), 3)),
                  c.Page);
        std::size_t seen = 0;
        for (const std::string& line : session.Sent()) {
            seen += line.starts_with("SET CHATMESSAGE ") ? 1 : 0;
        }
        EXPECT_EQ(seen, c.Shown) << "each shown one is marked seen, and only those";
        EXPECT_EQ(session.Flows.MissedWaiting(), 0U);
        // Announced again (a second attach): nothing is shown twice.
        session.Fake.DeliverAttachStatus(ClientWindow, 0);
        session.Settle();
        EXPECT_EQ(session.View.Page("alice").size(), c.Shown);
    }
}

} // namespace
} // namespace velantro::core

namespace velantro::core {
namespace {

/// Statuses of sent messages the program did not send, from a client that
/// does not describe them: asked about once, they hold up nothing after.
TEST_F(ConversationFlowsTest, AFloodOfUnknownSentStatusesHoldsUpNoMessage) {
    Lines flood;
    for (int id = 1; id <= 5000; ++id) {
        flood.push_back("CHATMESSAGE " + std::to_string(id) + " STATUS SENT");
    }
    Notify(flood);
    Notify(Message(9001, "alice", "Hola"));
    Fake.Advance(std::chrono::seconds(3 * skype::TSkypeControl::AnswerTimeout.count() / 1000 + 1));
    EXPECT_EQ(View.Page("alice"), Entries{u"alice: [1]Hola"});
    std::size_t asked = 0;
    for (const std::string& line : Sent()) {
        asked += line.starts_with("GET CHATMESSAGE ") && line.ends_with(" USERS") ? 1 : 0;
    }
    EXPECT_EQ(asked, 1U) << "one question found that the client does not answer them";
}

} // namespace
} // namespace velantro::core
