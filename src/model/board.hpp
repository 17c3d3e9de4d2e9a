// The records a board is made of. Fields are declared in the order the JSON
// writers emit them and the positional JSON form lists them; references
// between records are ids, never pointers, so a Board is a plain value: a
// copy behaves as a deep copy. Its cards are shared between copies until one
// changes them (CardList), so copying a board of thousands of cards to edit
// one of them costs about the edit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/rule.hpp"
#include "model/values.hpp"

namespace tv {

struct ListSort {
    SortKey key = SortKey::Priority;
    SortDir dir = SortDir::Asc;
    bool operator==(const ListSort&) const = default;
};

struct List {
    std::string id;
    std::string name;
    bool archived = false;
    std::optional<std::string> color;
    std::optional<ListSort> sort;
    bool operator==(const List&) const = default;
};

struct Tag {
    std::string id;
    std::string name;
    std::string color;
    bool operator==(const Tag&) const = default;
};

struct Member {
    std::string id;
    std::string name;
    std::string color;
    bool operator==(const Member&) const = default;
};

struct KindDef {
    std::string id;
    std::string label;
    std::string section;
    std::string color;
    bool operator==(const KindDef&) const = default;
};

struct Background {
    BackgroundKind kind = BackgroundKind::Color;
    std::string value;
    bool operator==(const Background&) const = default;
};

struct CheckItem {
    std::string id;
    std::string text;
    bool done = false;
    bool operator==(const CheckItem&) const = default;
};

struct Checklist {
    std::string id;
    std::string title;
    std::vector<CheckItem> items;
    bool operator==(const Checklist&) const = default;
};

struct Comment {
    std::string id;
    std::optional<std::string> author_id;
    std::string text;
    std::string created_at;
    bool operator==(const Comment&) const = default;
};

struct Activity {
    std::string id;
    std::string text;
    std::string at;
    bool automated = false;
    bool operator==(const Activity&) const = default;
};

struct Card {
    std::string id;
    std::uint32_t number = 0;
    std::string list_id;
    std::string title;
    std::string description;
    std::vector<std::string> tag_ids;
    std::vector<std::string> member_ids;
    std::optional<std::string> start_date;
    std::optional<std::string> due_date;
    Priority priority = Priority::None;
    std::optional<std::string> kind;
    bool completed = false;
    std::optional<std::string> completed_at;
    bool archived = false;
    bool overdue_fired = false;
    std::vector<Checklist> checklists;
    std::vector<Comment> comments;
    std::vector<Activity> activity;
    std::string created_at;
    bool operator==(const Card&) const = default;
};

// A board's cards, with the interface of a vector of cards. Each card is held
// by a shared pointer, so a copy of the list shares the cards: a card is
// copied only when it is reached through a non-const path (a mutable
// reference, iterator or pointer) while another list still holds it. Reading
// goes through const access and never copies; code that only reads from a
// list it may change takes it as const (std::as_const) so that nothing is
// copied. A mutable reference is valid until the list is copied: copy a list
// only after its changes are made.
class CardList {
    using Slot = std::shared_ptr<Card>;
    using Slots = std::vector<Slot>;

    // The card of `slot` as this list's own, copied first when shared.
    static Card& own(Slot& slot) {
        if (slot.use_count() != 1) {
            slot = std::make_shared<Card>(*slot);
        } else {
            // Another list may have dropped the card just now: its reads
            // come before this list's writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *slot;
    }

    template <bool Const>
    class Iter {
        using Base = std::conditional_t<Const, typename Slots::const_iterator, typename Slots::iterator>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Card;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const Card*, Card*>;
        using reference = std::conditional_t<Const, const Card&, Card&>;

        Iter() = default;
        explicit Iter(Base it) : it_(it) {}
        // A mutable iterator converts to a const one.
        template <bool OtherConst>
            requires(Const && !OtherConst)
        Iter(const Iter<OtherConst>& other) : it_(other.base_slot()) {}

        reference operator*() const {
            if constexpr (Const)
                return **it_;
            else
                return own(*it_);
        }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }
        Iter& operator++() {
            ++it_;
            return *this;
        }
        Iter operator++(int) {
            Iter old = *this;
            ++it_;
            return old;
        }
        Iter& operator--() {
            --it_;
            return *this;
        }
        Iter operator--(int) {
            Iter old = *this;
            --it_;
            return old;
        }
        Iter& operator+=(difference_type n) {
            it_ += n;
            return *this;
        }
        Iter& operator-=(difference_type n) {
            it_ -= n;
            return *this;
        }
        friend Iter operator+(Iter it, difference_type n) { return it += n; }
        friend Iter operator+(difference_type n, Iter it) { return it += n; }
        friend Iter operator-(Iter it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a.it_ - b.it_; }
        friend bool operator==(const Iter& a, const Iter& b) { return a.it_ == b.it_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.it_ <=> b.it_; }

        Base base_slot() const { return it_; }

    private:
        Base it_{};
    };

public:
    using value_type = Card;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Card&;
    using const_reference = const Card&;
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    CardList() = default;
    CardList(std::initializer_list<Card> cards) { assign(cards.begin(), cards.end()); }
    CardList(const std::vector<Card>& cards) { assign(cards.begin(), cards.end()); }
    CardList& operator=(std::initializer_list<Card> cards) {
        clear();
        assign(cards.begin(), cards.end());
        return *this;
    }
    CardList& operator=(const std::vector<Card>& cards) {
        clear();
        assign(cards.begin(), cards.end());
        return *this;
    }

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    void reserve(std::size_t n) { slots_.reserve(n); }
    void clear() { slots_.clear(); }

    const Card& operator[](std::size_t i) const { return *slots_[i]; }
    Card& operator[](std::size_t i) { return own(slots_[i]); }
    const Card& front() const { return *slots_.front(); }
    Card& front() { return own(slots_.front()); }
    const Card& back() const { return *slots_.back(); }
    Card& back() { return own(slots_.back()); }

    iterator begin() { return iterator(slots_.begin()); }
    iterator end() { return iterator(slots_.end()); }
    const_iterator begin() const { return const_iterator(slots_.begin()); }
    const_iterator end() const { return const_iterator(slots_.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    void push_back(Card card) { slots_.push_back(std::make_shared<Card>(std::move(card))); }
    void pop_back() { slots_.pop_back(); }
    iterator insert(const_iterator at, Card card) {
        return iterator(slots_.insert(at.base_slot(), std::make_shared<Card>(std::move(card))));
    }
    // Inserts the cards of [first, last) of another list, shared with it.
    iterator insert(const_iterator at, const_iterator first, const_iterator last) {
        return iterator(slots_.insert(at.base_slot(), first.base_slot(), last.base_slot()));
    }
    iterator erase(const_iterator at) { return iterator(slots_.erase(at.base_slot())); }
    iterator erase(const_iterator first, const_iterator last) {
        return iterator(slots_.erase(first.base_slot(), last.base_slot()));
    }
    // Removes the cards `pred` holds for; answers how many went.
    template <typename Pred>
    std::size_t erase_if(Pred pred) {
        return std::erase_if(slots_, [&](const Slot& slot) { return pred(static_cast<const Card&>(*slot)); });
    }
    // Moves card `from` to position `to` (the position it has afterwards),
    // the others keeping their order.
    void move(std::size_t from, std::size_t to);

    // The position of the first card with this id; size() when there is none.
    std::size_t index_of(std::string_view card_id) const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i]->id == card_id) return i;
        return slots_.size();
    }

    // Whether card `i` here and card `j` of `other` are the very same value
    // (neither list changed it since one was copied from the other).
    bool shares(std::size_t i, const CardList& other, std::size_t j) const { return slots_[i] == other.slots_[j]; }

    bool operator==(const CardList& other) const;

private:
    template <typename It>
    void assign(It first, It last) {
        slots_.reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) slots_.push_back(std::make_shared<Card>(*first));
    }

    Slots slots_;
};

struct Board {
    std::string id;
    std::string name;
    std::string key;
    std::string color;
    std::vector<Member> members;
    std::vector<Tag> tags;
    std::vector<List> lists;
    CardList cards;
    std::vector<Rule> rules;
    std::uint32_t next_number = 0;
    std::vector<KindDef> kinds;
    std::optional<Background> background;
    bool operator==(const Board&) const = default;
};

// The colours that new members take in turn.
inline constexpr std::array<std::string_view, 8> member_palette{
    "#6e8bff", "#3ecf8e", "#f59e42", "#e879c9", "#2dd4d4", "#a78bfa", "#ef5b5b", "#eab308"};

// The three card types every new board starts with (ids "add", "fix", "update").
std::vector<KindDef> make_default_kinds();

// Adds a member with this id and name unless the board has one with the id.
void ensure_member(Board& board, std::string_view id, std::string_view name);

// Deep copies. Records are values, so these are copies; the names mark the
// places where a copy is taken on purpose.
inline Board clone_board(const Board& board) { return board; }
inline Card clone_card(const Card& card) { return card; }
inline std::vector<Board> clone_boards(const std::vector<Board>& boards) { return boards; }

// The first card with this id, or null. The mutable form copies no other card.
inline Card* find_by_id(CardList& cards, std::string_view id) {
    const std::size_t i = cards.index_of(id);
    return i < cards.size() ? &cards[i] : nullptr;
}
inline const Card* find_by_id(const CardList& cards, std::string_view id) {
    const std::size_t i = cards.index_of(id);
    return i < cards.size() ? &cards[i] : nullptr;
}

// The first record of a collection with this id, or null.
template <typename Record>
Record* find_by_id(std::vector<Record>& records, std::string_view id) {
    for (auto& r : records)
        if (r.id == id) return &r;
    return nullptr;
}
template <typename Record>
const Record* find_by_id(const std::vector<Record>& records, std::string_view id) {
    for (const auto& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace tv
