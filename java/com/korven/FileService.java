package com.korven;

import java.io.IOException;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.Arrays;

/**
 * Serves the library's file reads and writes from one folder on a thread of its own (the
 * library never opens its data files itself). The library names plain files, some of them with
 * the user's id in the name; a name with a path separator or ".." is refused with a non-zero
 * result, so nothing outside the folder is read or written. A write replaces the file whole
 * (written beside it, then moved over it).
 */
public final class FileService implements AutoCloseable {
    /** Result of a read whose file does not exist. */
    public static final int NO_FILE = 1;
    /** Result of an order the service could not carry out (an I/O error). */
    public static final int IO_ERROR = 2;
    /** Result of an order for a name outside the folder. */
    public static final int BAD_NAME = 3;

    private final com.stream.Korven k;
    private final Path folder;
    private final Thread thread;
    private volatile boolean stop;

    FileService(com.stream.Korven k, Path folder) {
        this.k = k;
        this.folder = folder;
        thread = new Thread(this::run, "korven-files");
        thread.setDaemon(true);
        thread.start();
    }

    /** The folder served. */
    public Path folder() {
        return folder;
    }

    /** Whether {@code name} is a plain file name inside the folder. */
    static boolean safeName(String name) {
        return name != null && !name.isEmpty() && name.indexOf('/') < 0 && name.indexOf('\\') < 0
                && !name.contains("..") && name.indexOf('\0') < 0;
    }

    private void run() {
        FileOrder order = new FileOrder();
        while (!stop) {
            byte[] data = k.SFIGetOpFileOrder(order, 50);
            if (data == null) {
                continue;
            }
            String name = order.sFileName;
            if (order.iOrderId == 0) {
                byte[] content = null;
                int result;
                if (!safeName(name)) {
                    result = BAD_NAME;
                } else {
                    try {
                        content = Files.readAllBytes(folder.resolve(name));
                        result = 0;
                    } catch (NoSuchFileException e) {
                        result = NO_FILE;
                    } catch (IOException e) {
                        result = IO_ERROR;
                    }
                }
                k.SFIReturnReadFileResp(result, order.iRequId, name, content, content == null ? 0 : content.length);
            } else {
                int result = safeName(name) ? write(name, Arrays.copyOf(data, Math.max(0, Math.min(
                        order.iFileDataLen, data.length)))) : BAD_NAME;
                k.SFIReturnWriteFileResp(result, order.iRequId, name);
            }
        }
    }

    private int write(String name, byte[] content) {
        Path file = folder.resolve(name);
        Path tmp = folder.resolve(name + ".tmp");
        try {
            Files.write(tmp, content);
            try {
                Files.move(tmp, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(tmp, file, StandardCopyOption.REPLACE_EXISTING);
            }
            return 0;
        } catch (IOException e) {
            return IO_ERROR;
        }
    }

    /** Stops the loop and waits for it; closing twice does nothing. */
    @Override
    public void close() {
        stop = true;
        if (Thread.currentThread() != thread) {
            boolean interrupted = false;
            while (thread.isAlive()) {
                try {
                    thread.join();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
