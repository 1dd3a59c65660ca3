package com.korven;

import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.locks.LockSupport;
import java.util.function.Consumer;

/**
 * The environment's one pulling thread. The library gives no notice of a new frame through its
 * Java methods, so this thread visits every camera with a listener in turn and hands their
 * frames over. While frames flow (one came within the last quarter second) a pass that finds
 * nothing parks 1 ms, so that a frame waits at most about that long; once they stop it parks
 * 1 ms, then 2, 4 and at most 8 ms, so that idle cameras cost few wake-ups. A new listener
 * wakes it at once. It starts with the first listener and ends with the environment.
 */
final class Puller {
    /** Frames of one kind taken from one camera per pass, so that one busy camera cannot starve the rest. */
    private static final int PER_PASS = 64;
    /** How long after the last frame the thread keeps its shortest pause. */
    private static final long FLOWING_NS = 250_000_000L;

    private final CopyOnWriteArrayList<Camera> cameras = new CopyOnWriteArrayList<>();
    private final byte[] buf;
    private final FrameInfo info = new FrameInfo();
    private final Consumer<Throwable> errors;
    private final Thread thread;
    private volatile boolean stop;

    Puller(int bufferSize, Consumer<Throwable> errors) {
        this.buf = new byte[bufferSize];
        this.errors = errors;
        thread = new Thread(this::run, "korven-frames");
        thread.setDaemon(true);
        thread.start();
    }

    void add(Camera c) {
        cameras.addIfAbsent(c);
        LockSupport.unpark(thread);
    }

    void remove(Camera c) {
        cameras.remove(c);
    }

    private void run() {
        int backoffMs = 1;
        long lastFrame = System.nanoTime() - FLOWING_NS;
        while (!stop) {
            boolean any = false;
            for (Camera c : cameras) {
                any |= c.pull(buf, info, PER_PASS, errors);
            }
            if (any) {
                backoffMs = 1;
                lastFrame = System.nanoTime();
            } else {
                LockSupport.parkNanos(backoffMs * 1_000_000L);
                if (System.nanoTime() - lastFrame >= FLOWING_NS) {
                    backoffMs = Math.min(8, backoffMs * 2);
                }
            }
        }
    }

    /** Ends the thread and waits for it (unless called from it, by a listener). */
    void stop() {
        stop = true;
        LockSupport.unpark(thread);
        if (Thread.currentThread() == thread) {
            return;
        }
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
