// User-mode opens of devices: a device path names an enabled interface; the open sends
// IRP_MJ_CREATE with a file object to the top of its device's stack, each DeviceIoControl an
// IRP_MJ_DEVICE_CONTROL (METHOD_NEITHER: the caller's buffers as they are; sent without waiting
// for files opened for overlapped I/O), an open relative to a file (a pin) carries the related
// file object, the last close
// IRP_MJ_CLEANUP and IRP_MJ_CLOSE. A file whose device stops or goes is closed first; later
// requests on its handle answer STATUS_DEVICE_REMOVED.
#include "ntos_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <wp/devices.h>
#include <ks.h>  // METHOD_NEITHER

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace wpk {
namespace {

NTSTATUS SendFileRequest(PDEVICE_OBJECT pdo, PFILE_OBJECT file, UCHAR major,
                         const std::function<void(PIRP, PIO_STACK_LOCATION)>& fill, ULONG_PTR* information) {
    return SendAndWait(pdo, major, information, [&](PIRP irp, PIO_STACK_LOCATION sp) {
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = file;
        sp->FileObject = file;
        if (fill)
            fill(irp, sp);
    });
}

class KernelFile;
std::mutex g_files_lock;
std::set<KernelFile*>& Files() {
    static auto* s = new std::set<KernelFile*>;
    return *s;
}

class KernelFile : public wp::DeviceFile {
public:
    KernelFile(PDEVICE_OBJECT pdo, const std::u16string& name) : pdo_(pdo), name_(name) {
        file_ = static_cast<PFILE_OBJECT>(calloc(1, sizeof(FILE_OBJECT)));
        if (file_) {
            file_->Type = 5;
            file_->Size = sizeof(FILE_OBJECT);
            file_->DeviceObject = IoGetAttachedDeviceReference(pdo);
            file_->FileName.Buffer = &name_[0];
            file_->FileName.Length = file_->FileName.MaximumLength = (USHORT)(name_.size() * 2);
        }
    }

    NTSTATUS Create(DWORD access) {
        if (!file_)
            return STATUS_INSUFFICIENT_RESOURCES;
        file_->ReadAccess = (access & (GENERIC_READ | 0x1)) != 0;
        file_->WriteAccess = (access & (GENERIC_WRITE | 0x2)) != 0;
        NTSTATUS st = SendFileRequest(pdo_, file_, IRP_MJ_CREATE, nullptr, nullptr);
        if (NT_SUCCESS(st)) {
            open_ = true;
            std::lock_guard<std::mutex> lk(g_files_lock);
            Files().insert(this);
        }
        return st;
    }

    LONG Control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) override {
        *returned = 0;
        std::shared_lock<std::shared_mutex> lk(state_);
        if (!open_)
            return STATUS_DEVICE_REMOVED;
        ULONG_PTR info = 0;
        NTSTATUS st = SendFileRequest(
            pdo_, file_, IRP_MJ_DEVICE_CONTROL,
            [&](PIRP irp, PIO_STACK_LOCATION sp) {
                sp->Parameters.DeviceIoControl.IoControlCode = code;
                sp->Parameters.DeviceIoControl.InputBufferLength = in_size;
                sp->Parameters.DeviceIoControl.OutputBufferLength = out_size;
                sp->Parameters.DeviceIoControl.Type3InputBuffer = in;
                irp->UserBuffer = out;
                if ((code & 3) != METHOD_NEITHER)
                    irp->AssociatedIrp.SystemBuffer = in_size ? in : out;
            },
            &info);
        *returned = (DWORD)info;
        return st;
    }

    LONG Submit(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned,
                std::function<void(LONG, DWORD)> done, const void* tag) override {
        *returned = 0;
        std::shared_lock<std::shared_mutex> lk(state_);
        if (!open_)
            return STATUS_DEVICE_REMOVED;
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        auto* pending = new (std::nothrow) std::shared_ptr<Pending>(new (std::nothrow) Pending);
        if (!irp || !pending || !*pending) {
            if (irp)
                IoFreeIrp(irp);
            delete pending;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::shared_ptr<Pending> mine = *pending;
        mine->done = std::move(done);
        mine->irp = irp;
        mine->thread = std::this_thread::get_id();
        mine->tag = tag;
        mine->inflight = inflight_;
        {
            std::lock_guard<std::mutex> g(inflight_->lock);
            inflight_->list.push_back(mine);
        }
        t_requests.Note(inflight_);
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = file_;
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        irp->UserBuffer = out;
        PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
        sp->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        sp->FileObject = file_;
        sp->Parameters.DeviceIoControl.IoControlCode = code;
        sp->Parameters.DeviceIoControl.InputBufferLength = in_size;
        sp->Parameters.DeviceIoControl.OutputBufferLength = out_size;
        sp->Parameters.DeviceIoControl.Type3InputBuffer = in;
        if ((code & 3) != METHOD_NEITHER)
            irp->AssociatedIrp.SystemBuffer = in_size ? in : out;
        IoSetCompletionRoutine(irp, Completed, pending, TRUE, TRUE, TRUE);
        NTSTATUS st = IoCallDriver(top, irp);
        int in_dispatch = 0;
        if (st == STATUS_PENDING && mine->phase.compare_exchange_strong(in_dispatch, kReturnedPending))
            return STATUS_PENDING;  // `done` reports it
        // Completed before the dispatch returned: the answer is the call's.
        *returned = mine->information;
        return mine->status;
    }

    size_t Cancel(bool callers_only, const void* tag) override { return CancelIn(*inflight_, callers_only, tag); }

    LONG OpenRelated(const std::u16string& name, DWORD access, wp::Ref<wp::DeviceFile>* out) override {
        {
            std::shared_lock<std::shared_mutex> lk(state_);
            if (!open_)
                return STATUS_DEVICE_REMOVED;
        }
        auto* f = new (std::nothrow) KernelFile(pdo_, name);
        if (!f)
            return STATUS_INSUFFICIENT_RESOURCES;
        wp::Ref<KernelFile> ref = wp::Ref<KernelFile>::Adopt(f);
        f->parent_ = wp::Ref<KernelFile>::Share(this);
        if (f->file_)
            f->file_->RelatedFileObject = file_;
        NTSTATUS st = f->Create(access);
        if (!NT_SUCCESS(st))
            return st;
        *out = wp::Ref<wp::DeviceFile>::Share(f);
        return STATUS_SUCCESS;
    }

    bool has_parent() const { return parent_.get() != nullptr; }

    // Closes the driver's file (once); requests after it fail.
    void Close() {
        std::unique_lock<std::shared_mutex> lk(state_);
        if (!open_)
            return;
        open_ = false;
        {
            std::lock_guard<std::mutex> g(g_files_lock);
            Files().erase(this);
        }
        SendFileRequest(pdo_, file_, IRP_MJ_CLEANUP, nullptr, nullptr);
        SendFileRequest(pdo_, file_, IRP_MJ_CLOSE, nullptr, nullptr);
    }

    PDEVICE_OBJECT pdo() const { return pdo_; }

protected:
    ~KernelFile() override {
        Close();
        free(file_);
    }

private:
    // A request sent without waiting: who reports its end depends on whether the dispatch had
    // returned STATUS_PENDING when it completed.
    static constexpr int kReturnedPending = 1, kCompletedInDispatch = 2;
    struct Pending;
    // The requests of a file that are still with the driver (a cancel finds them here).
    struct Inflight {
        std::mutex lock;
        std::vector<std::shared_ptr<Pending>> list;
    };
    struct Pending {
        std::atomic<int> phase{0};
        LONG status = STATUS_PENDING;
        DWORD information = 0;
        std::function<void(LONG, DWORD)> done;
        PIRP irp = nullptr;
        std::thread::id thread;
        const void* tag = nullptr;
        std::shared_ptr<Inflight> inflight;
        int cancelling = 0;  // cancels using the request; under the inflight lock
        bool completed = false;
    };
    // IoCancelIrp on each chosen request; a request that completes meanwhile keeps its memory
    // until the cancel is through with it.
    static size_t CancelIn(Inflight& inflight, bool callers_only, const void* tag) {
        std::vector<std::shared_ptr<Pending>> chosen;
        {
            std::lock_guard<std::mutex> g(inflight.lock);
            for (const std::shared_ptr<Pending>& p : inflight.list)
                if ((!callers_only || p->thread == std::this_thread::get_id()) && (!tag || p->tag == tag)) {
                    p->cancelling++;
                    chosen.push_back(p);
                }
        }
        for (const std::shared_ptr<Pending>& p : chosen)
            IoCancelIrp(p->irp);
        std::lock_guard<std::mutex> g(inflight.lock);
        for (const std::shared_ptr<Pending>& p : chosen)
            if (--p->cancelling == 0 && p->completed)
                IoFreeIrp(p->irp);
        return chosen.size();
    }
    // The files a thread has sent requests to without waiting. As on Windows, the requests a
    // thread leaves with drivers are cancelled when it ends (its OVERLAPPED blocks and buffers
    // may go with it); the process's main thread ends the process, which closes everything.
    struct ThreadRequests {
        std::vector<std::weak_ptr<Inflight>> files;
        void Note(const std::shared_ptr<Inflight>& inflight) {
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [](const std::weak_ptr<Inflight>& w) { return w.expired(); }),
                        files.end());
            for (const std::weak_ptr<Inflight>& w : files)
                if (w.lock() == inflight)
                    return;
            files.push_back(inflight);
        }
        ~ThreadRequests() {
            if (files.empty() || syscall(SYS_gettid) == getpid())
                return;
            for (const std::weak_ptr<Inflight>& w : files)
                if (std::shared_ptr<Inflight> inflight = w.lock())
                    CancelIn(*inflight, true, nullptr);
        }
    };
    static thread_local ThreadRequests t_requests;

    static NTSTATUS NTAPI Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* holder = static_cast<std::shared_ptr<Pending>*>(context);
        std::shared_ptr<Pending> p = *holder;
        delete holder;
        p->status = irp->IoStatus.Status;
        p->information = (DWORD)irp->IoStatus.Information;
        bool free_now;
        {
            std::lock_guard<std::mutex> g(p->inflight->lock);
            auto& v = p->inflight->list;
            v.erase(std::remove(v.begin(), v.end(), p), v.end());
            p->completed = true;
            free_now = p->cancelling == 0;
        }
        if (free_now)
            IoFreeIrp(irp);
        int in_dispatch = 0;
        if (!p->phase.compare_exchange_strong(in_dispatch, kCompletedInDispatch) && p->done)
            p->done(p->status, p->information);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    PDEVICE_OBJECT pdo_;
    wp::Ref<KernelFile> parent_;  // the file this one was opened relative to
    std::u16string name_;
    PFILE_OBJECT file_ = nullptr;
    std::shared_mutex state_;  // requests share it; the close takes it alone
    bool open_ = false;
    std::shared_ptr<Inflight> inflight_ = std::make_shared<Inflight>();
};

thread_local KernelFile::ThreadRequests KernelFile::t_requests;

class Host : public wp::DeviceHost {
public:
    LONG Open(const std::u16string& path, DWORD access, wp::Ref<wp::DeviceFile>* out) override {
        PlugMachineDevices();
        PDEVICE_OBJECT pdo;
        std::u16string name;
        if (!ResolveInterfacePath(path, &pdo, &name))
            return STATUS_OBJECT_NAME_NOT_FOUND;
        auto* f = new (std::nothrow) KernelFile(pdo, name);
        if (!f)
            return STATUS_INSUFFICIENT_RESOURCES;
        wp::Ref<KernelFile> ref = wp::Ref<KernelFile>::Adopt(f);
        NTSTATUS st = f->Create(access);
        if (!NT_SUCCESS(st))
            return st;
        *out = wp::Ref<wp::DeviceFile>::Share(f);
        return STATUS_SUCCESS;
    }
    std::vector<std::u16string> Interfaces(const GUID& cls) override {
        PlugMachineDevices();
        return EnabledInterfaces(cls);
    }
};

struct InstallHost {
    InstallHost() {
        static Host host;
        wp::SetDeviceHost(&host);
    }
} g_install_host;

}  // namespace

void CloseFilesOf(PDEVICE_OBJECT pdo) {
    for (;;) {
        wp::Ref<KernelFile> f;
        {
            std::lock_guard<std::mutex> lk(g_files_lock);
            // Files opened relative to another (pins) close before it.
            for (int pass = 0; pass < 2 && !f; ++pass)
                for (KernelFile* k : Files()) {
                    if (k->pdo() == pdo && (pass || k->has_parent()) && k->TryAddRef()) {
                        f = wp::Ref<KernelFile>::Adopt(k);
                        break;
                    }
                }
        }
        if (!f)
            return;
        f->Close();
    }
}

}  // namespace wpk
