    // ---- Connector vault getter: __ovTakeConnectorSecretVault ---------------
    // The vault object goes to the first script that asks for it, once per
    // document; later calls get null and the global is gone after the first.
    // Every argument is converted with String before it is sent, so a missing
    // one arrives as "undefined" and is judged by the native rules. Each
    // method returns the command's promise unchanged.
    const connectorSecretVault = {
      claim(scope) {
        return invokeWith('connector_vault_claim', () => ({ scope: toText(scope) }));
      },
      read(lease, name) {
        return invokeWith('connector_vault_read', () => ({ lease: toText(lease), name: toText(name) }));
      },
      write(lease, name, valueBase64) {
        return invokeWith('connector_vault_write', () => ({
          lease: toText(lease),
          name: toText(name),
          valueBase64: toText(valueBase64),
        }));
      },
      remove(lease, name) {
        return invokeWith('connector_vault_remove', () => ({ lease: toText(lease), name: toText(name) }));
      },
      wipe(lease) {
        return invokeWith('connector_vault_wipe', () => ({ lease: toText(lease) }));
      },
      release(lease) {
        return invokeWith('connector_vault_release', () => ({ lease: toText(lease) }));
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
