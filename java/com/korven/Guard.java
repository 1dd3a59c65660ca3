package com.korven;

/**
 * The use count of one handle. Every call that reaches the library enters the guard first, so
 * that a closed handle never reaches the library (the binding checks handles only against 0,
 * and a destroyed one would point at freed memory), and close waits for the calls in flight.
 * A close made from inside a call on the same handle (a listener closing its camera) does not
 * wait for that thread's own calls.
 */
final class Guard {
    private final String what;
    private int inFlight;
    private boolean closed;
    private final ThreadLocal<int[]> own = ThreadLocal.withInitial(() -> new int[1]);

    Guard(String what) {
        this.what = what;
    }

    /** Counts a call in; throws IllegalStateException when the handle is closed. */
    void enter() {
        if (!tryEnter()) {
            throw new IllegalStateException(what + " is closed");
        }
    }

    /** Counts a call in, or returns false when the handle is closed. */
    boolean tryEnter() {
        synchronized (this) {
            if (closed) {
                return false;
            }
            inFlight++;
        }
        own.get()[0]++;
        return true;
    }

    void exit() {
        own.get()[0]--;
        synchronized (this) {
            inFlight--;
            if (closed) {
                notifyAll();
            }
        }
    }

    /**
     * Marks the handle closed and waits for the other threads' calls in flight. Returns false
     * when it was closed already (closing twice does nothing).
     */
    boolean close() {
        int mine = own.get()[0];
        boolean interrupted = false;
        synchronized (this) {
            if (closed) {
                return false;
            }
            closed = true;
            while (inFlight > mine) {
                try {
                    wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
        return true;
    }

    synchronized boolean isClosed() {
        return closed;
    }
}
