    // ---- Connector vault getter: __ovTakeConnectorSecretVault ---------------
    // The vault object goes to the first script that asks for it, once per
    // document; later calls get null and the global is gone after the first.
    // Every argument is converted with String before it is sent, so a missing
    // one arrives as "undefined" and is judged by the native rules. Each
    // method returns the command's promise unchanged.
    const connectorSecretVault = {
      claim(scope) {
        return promised(() => invoke('connector_vault_claim', { scope: String(scope) }));
      },
      read(lease, name) {
        return promised(() =>
          invoke('connector_vault_read', { lease: String(lease), name: String(name) }),
        );
      },
      write(lease, name, valueBase64) {
        return promised(() =>
          invoke('connector_vault_write', {
            lease: String(lease),
            name: String(name),
            valueBase64: String(valueBase64),
          }),
        );
      },
      remove(lease, name) {
        return promised(() =>
          invoke('connector_vault_remove', { lease: String(lease), name: String(name) }),
        );
      },
      wipe(lease) {
        return promised(() => invoke('connector_vault_wipe', { lease: String(lease) }));
      },
      release(lease) {
        return promised(() => invoke('connector_vault_release', { lease: String(lease) }));
      },
    };
    let connectorSecretVaultTaken = false;

    Object.defineProperty(window, '__ovTakeConnectorSecretVault', {
      configurable: true,
      enumerable: false,
      value: function takeConnectorSecretVault() {
        if (connectorSecretVaultTaken) return null;
        connectorSecretVaultTaken = true;
        try {
          delete window.__ovTakeConnectorSecretVault;
        } catch (_) {
          // Someone made it permanent; the handed-out mark still holds.
        }
        return connectorSecretVault;
      },
    });
