package com.korven;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Consumer;

/**
 * The library's client environment: open it first, close it last. It owns its clients (closing
 * it closes them, and they their cameras), the thread that pulls frames for the cameras' frame
 * listeners and the file service, which stops last. The library keeps one environment per
 * process, and so does this class: opening a second one while one is open throws
 * {@link IllegalStateException}.
 *
 * <pre>
 * try (Korven korven = Korven.open()) {
 *     korven.serveFiles(Paths.get("/data/korven"));   // before any client
 *     Client client = korven.localClient();
 *     ...
 * }
 * </pre>
 *
 * Methods of every handle may be called from any thread; after close they throw
 * {@link IllegalStateException} without reaching the library.
 */
public final class Korven implements AutoCloseable {
    /** What {@link #open(Options)} may change. */
    public static final class Options {
        /**
         * The library System.loadLibrary loads ("Korven", libKorven.so); null when the
         * application loaded it itself.
         */
        public String library = "Korven";
        /** The listener's frame array: a longer frame is dropped. */
        public int frameBufferSize = 2 << 20;
        /** Gets what a frame listener throws; by default it is printed to standard error. */
        public Consumer<Throwable> errorHandler = t -> t.printStackTrace();
    }

    private static final AtomicBoolean OPEN = new AtomicBoolean();

    final com.stream.Korven k = new com.stream.Korven();
    final Options options;
    private final Guard guard = new Guard("the environment");
    private final List<Client> clients = new ArrayList<>();
    private FileService files;
    private Puller puller;

    private Korven(Options options) {
        this.options = options;
    }

    /** Loads libKorven.so and initialises the client environment. */
    public static Korven open() {
        return open(new Options());
    }

    public static Korven open(Options options) {
        if (options.frameBufferSize < 1) {
            throw new IllegalArgumentException("frameBufferSize must be positive");
        }
        if (!OPEN.compareAndSet(false, true)) {
            throw new IllegalStateException("an environment is open already (the library keeps one per process)");
        }
        try {
            if (options.library != null) {
                System.loadLibrary(options.library);
            }
            Korven env = new Korven(options);
            int r = env.k.CLTInitClientEnv();
            if (r != 0) {
                throw new KorvenException(r, r, "CLTInitClientEnv failed");
            }
            return env;
        } catch (RuntimeException | Error e) {
            OPEN.set(false);
            throw e;
        }
    }

    /**
     * Serves the library's file orders from {@code folder} on a thread of its own until the
     * environment closes. Start it before the first client: creating a client reads its saved
     * configuration through it.
     */
    public FileService serveFiles(Path folder) {
        guard.enter();
        try {
            synchronized (this) {
                if (files != null) {
                    throw new IllegalStateException("the file service runs already");
                }
                if (!clients.isEmpty()) {
                    throw new IllegalStateException("the file service must start before any client");
                }
                files = new FileService(k, folder);
                return files;
            }
        } finally {
            guard.exit();
        }
    }

    /** A client in local mode: the account requests are answered from the local files. */
    public Client localClient() {
        return createClient("127.0.0.1", 1, 1);
    }

    /** A client in server mode, for the account server at {@code address}:{@code port}. */
    public Client serverClient(String address, int port) {
        return createClient(address, port, 0);
    }

    private Client createClient(String address, int port, int saveMode) {
        guard.enter();
        try {
            if (saveMode == 0) {
                // Connect to the server the application names, not to one learned earlier.
                new com.stream.NewAllStreamParser().CLTSetConnectSpecServer(1);
            }
            long h = k.CLTCreateClient(address, port, saveMode);
            if (h == -5) {
                throw new IllegalArgumentException("save mode " + saveMode);
            }
            if (h == 0) {
                throw new ClientException(0, k.CLTGetLastErrorEx(0), "CLTCreateClient failed: " + k.CLTGetLastError(0));
            }
            Client c = new Client(this, h, saveMode == 1);
            synchronized (this) {
                clients.add(c);
            }
            return c;
        } finally {
            guard.exit();
        }
    }

    /** The pulling thread, or null when no listener ever started it. */
    synchronized Puller pullerIfStarted() {
        return puller;
    }

    synchronized void forget(Client c) {
        clients.remove(c);
    }

    /** The pulling thread, started with the first frame listener. */
    synchronized Puller puller() {
        if (puller == null) {
            puller = new Puller(options.frameBufferSize, options.errorHandler);
        }
        return puller;
    }

    /**
     * Closes the clients (and their cameras), ends the pulling thread, uninitialises the
     * environment and stops the file service. Closing twice does nothing.
     */
    @Override
    public void close() {
        if (!guard.close()) {
            return;
        }
        List<Client> open;
        synchronized (this) {
            open = new ArrayList<>(clients);
        }
        for (Client c : open) {
            c.close();
        }
        Puller p;
        synchronized (this) {
            p = puller;
        }
        if (p != null) {
            p.stop();
        }
        k.CLTUninitClientEnv();
        FileService f;
        synchronized (this) {
            f = files;
        }
        if (f != null) {
            f.close();
        }
        OPEN.set(false);
    }
}
