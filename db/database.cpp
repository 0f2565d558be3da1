// The catalogue database: a pool of connections to one SQLite file, leased one thread at a time.
#include "db/database.h"

namespace db {

lease& lease::operator=(lease&& other) noexcept {
    if (this != &other) {
        giveBack();
        owner_ = std::move(other.owner_);
        connection_ = std::move(other.connection_);
    }
    return *this;
}

lease::~lease() { giveBack(); }

void lease::giveBack() noexcept {
    if (owner_ && connection_) owner_->giveBack(std::move(connection_));
    owner_.reset();
}

std::shared_ptr<database> database::open(std::string path) {
    // The constructor is private so every database is shared: leases hold it alive.
    return std::shared_ptr<database>(new database(std::move(path)));
}

std::expected<lease, std::string> database::acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto reused = std::move(idle_.back());
            idle_.pop_back();
            return lease(shared_from_this(), std::move(reused));
        }
    }
    // Opened outside the lock: opening touches the file and may be slow, and other threads may
    // meanwhile take or return idle connections.
    auto opened = connection::open(path_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return lease(shared_from_this(), std::make_unique<connection>(std::move(*opened)));
}

std::expected<void, std::string> database::exec(std::string_view sql) {
    auto leased = acquire();
    if (!leased) return std::unexpected(std::move(leased.error()));
    return (*leased)->exec(sql);
}

std::size_t database::idleCount() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void database::giveBack(std::unique_ptr<connection> returned) noexcept {
    // A connection left inside a transaction (a caller returned early between BEGIN and COMMIT)
    // would hand its open transaction and locks to the next borrower; closing it rolls back.
    if (!returned->inAutocommit()) return;
    std::unique_ptr<connection> surplus;
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(std::move(returned));
        } else {
            surplus = std::move(returned);
        }
    }
    // surplus (if any) closes here, outside the lock.
}

}  // namespace db
