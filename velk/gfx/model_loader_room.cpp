#include "velk_internal/gfx/model_loader_room.h"

#include <mutex>
#include <utility>

namespace velk::gfx::modelloader {
namespace {

/// A thread's kept room, linked into the list of every thread's while the thread lives, so that a
/// release on any thread reaches it. Linked rather than listed in a container: joining the list
/// allocates nothing, so it cannot fail.
struct ThreadRoom {
    ThreadRoom();
    ~ThreadRoom();
    ThreadRoom(const ThreadRoom&) = delete;
    ThreadRoom& operator=(const ThreadRoom&) = delete;

    std::optional<Room> room; ///< empty while lent to a load, and after a release
    ThreadRoom* previous = nullptr;
    ThreadRoom* next = nullptr;
};

/// What the process keeps: every thread's room (through the list) and the large room.
struct KeptRooms {
    std::mutex mutex;
    ThreadRoom* threads = nullptr; ///< the first of the list
    std::optional<Room> large;
    std::uint64_t releases = 0;
};

/// Made once and never destroyed: a thread may end, and give its room back, after the program's
/// statics are gone.
KeptRooms& kept() {
    static KeptRooms* rooms = new KeptRooms;
    return *rooms;
}

ThreadRoom::ThreadRoom() {
    KeptRooms& rooms = kept();
    const std::lock_guard lock(rooms.mutex);
    next = rooms.threads;
    if (next != nullptr) next->previous = this;
    rooms.threads = this;
}

ThreadRoom::~ThreadRoom() {
    KeptRooms& rooms = kept();
    const std::lock_guard lock(rooms.mutex);
    if (previous != nullptr) previous->next = next;
    else rooms.threads = next;
    if (next != nullptr) next->previous = previous;
}

ThreadRoom& threadRoom() {
    thread_local ThreadRoom room;
    return room;
}

/// Moves `from` out, leaving it empty.
std::optional<Room> takeFrom(std::optional<Room>& from) noexcept {
    std::optional<Room> taken = std::move(from);
    from.reset();
    return taken;
}

} // namespace

LentRoom::LentRoom() {
    ThreadRoom& own = threadRoom();
    KeptRooms& rooms = kept();
    {
        const std::lock_guard lock(rooms.mutex);
        release_ = rooms.releases;
        if (own.room)
            room_ = takeFrom(own.room);
        else if (rooms.large)
            room_ = takeFrom(rooms.large);
    }
    if (!room_) room_.emplace(); // may raise; nothing is held then
}

LentRoom::~LentRoom() {
    ThreadRoom& own = threadRoom();
    KeptRooms& rooms = kept();
    std::optional<Room> dropped; // freed once the lock is let go
    {
        const std::lock_guard lock(rooms.mutex);
        const std::size_t bytes = room_->bytes();
        if (release_ != rooms.releases) {
            dropped = takeFrom(room_); // released while it was lent
        } else if (bytes <= keptBytesPerThread) {
            if (own.room && own.room->bytes() >= bytes) {
                dropped = takeFrom(room_); // a load begun within this one kept as much
            } else {
                dropped = takeFrom(own.room);
                own.room = takeFrom(room_);
            }
        } else if (rooms.large && rooms.large->bytes() >= bytes) {
            dropped = takeFrom(room_);
        } else {
            dropped = takeFrom(rooms.large);
            rooms.large = takeFrom(room_);
        }
    }
}

void releaseKeptRoom() noexcept {
    KeptRooms& rooms = kept();
    const std::lock_guard lock(rooms.mutex);
    ++rooms.releases;
    rooms.large.reset();
    for (ThreadRoom* thread = rooms.threads; thread != nullptr; thread = thread->next) thread->room.reset();
}

std::size_t keptRoomBytes() noexcept {
    KeptRooms& rooms = kept();
    const std::lock_guard lock(rooms.mutex);
    std::size_t bytes = rooms.large ? rooms.large->bytes() : 0;
    for (const ThreadRoom* thread = rooms.threads; thread != nullptr; thread = thread->next)
        if (thread->room) bytes += thread->room->bytes();
    return bytes;
}

} // namespace velk::gfx::modelloader
